// Writes tests/fixtures/color/dynamic_schemes.txt: for each seed, variant and brightness, every
// colour role of the dynamic scheme as computed by the reference colour library. Development
// tool only; the tests read the committed file.
//
//   npm install @material/material-color-utilities   (in a scratch directory outside the tree)
//   NODE_PATH=<scratch>/node_modules node tools/color-fixtures/generate.mjs > tests/fixtures/color/dynamic_schemes.txt
import { createRequire, register } from 'module';
import path from 'path';

// Some of the package's modules import siblings without the ".js" extension, which Node's ES
// module loader refuses; add it.
register('data:text/javascript,' + encodeURIComponent(`
export async function resolve(specifier, context, next) {
  try { return await next(specifier, context); }
  catch (e) {
    if (specifier.startsWith('.') && !specifier.endsWith('.js')) return next(specifier + '.js', context);
    throw e;
  }
}`));

const require = createRequire(path.join(process.env.NODE_PATH ?? '.', 'noop.js'));
const root = path.dirname(require.resolve('@material/material-color-utilities'));
const { Hct } = await import(path.join(root, 'hct/hct.js'));
const { DynamicScheme } = await import(path.join(root, 'dynamiccolor/dynamic_scheme.js'));
const { Variant } = await import(path.join(root, 'dynamiccolor/variant.js'));

const variants = [
  ['tonalSpot', Variant.TONAL_SPOT], ['fidelity', Variant.FIDELITY],
  ['monochrome', Variant.MONOCHROME], ['neutral', Variant.NEUTRAL], ['vibrant', Variant.VIBRANT],
  ['expressive', Variant.EXPRESSIVE], ['content', Variant.CONTENT], ['rainbow', Variant.RAINBOW],
  ['fruitSalad', Variant.FRUIT_SALAD],
];

const roles = [
  'primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer', 'primaryFixed',
  'primaryFixedDim', 'onPrimaryFixed', 'onPrimaryFixedVariant', 'inversePrimary',
  'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer', 'secondaryFixed',
  'secondaryFixedDim', 'onSecondaryFixed', 'onSecondaryFixedVariant',
  'tertiary', 'onTertiary', 'tertiaryContainer', 'onTertiaryContainer', 'tertiaryFixed',
  'tertiaryFixedDim', 'onTertiaryFixed', 'onTertiaryFixedVariant',
  'error', 'onError', 'errorContainer', 'onErrorContainer',
  'background', 'onBackground', 'surface', 'onSurface', 'surfaceDim', 'surfaceBright',
  'surfaceContainerLowest', 'surfaceContainerLow', 'surfaceContainer', 'surfaceContainerHigh',
  'surfaceContainerHighest', 'surfaceVariant', 'onSurfaceVariant', 'inverseSurface',
  'inverseOnSurface', 'outline', 'outlineVariant', 'shadow', 'scrim', 'surfaceTint',
  'primaryPaletteKeyColor', 'secondaryPaletteKeyColor', 'tertiaryPaletteKeyColor',
  'neutralPaletteKeyColor', 'neutralVariantPaletteKeyColor', 'errorPaletteKeyColor',
];

// The preset seeds, the glow colours, greys, the primaries and secondaries, disliked yellows and
// greens, very dark and very light colours, and a spread of ordinary ones.
const seeds = [
  0xFF15803D, 0xFF38BDF8, 0xFFA78BFA, 0xFFEF4444, 0xFFF59E0B, 0xFF64748B, 0xFF009938,
  0xFF2BFF7A, 0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
  0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF, 0xFF6750A4, 0xFF8B8000, 0xFF6B6B00, 0xFF4A5D23,
  0xFF010203, 0xFFFEFDFC, 0xFF123456, 0xFFABCDEF, 0xFFB00020, 0xFF3F51B5, 0xFFE91E63,
  0xFF795548, 0xFF9C27B0, 0xFF00BCD4, 0xFFFF9800, 0xFF8BC34A, 0xFF607D8B, 0xFF1A1A1D,
  0xFFC0FFEE,
];

const hex = (argb) => (argb >>> 0).toString(16).toUpperCase().padStart(8, '0');
const lines = ['# seed variant brightness, then the roles in the order of the "roles" line',
               'roles ' + roles.join(' ')];
for (const seed of seeds) {
  for (const [name, variant] of variants) {
    for (const dark of [true, false]) {
      if (!dark && seeds.indexOf(seed) >= 6) continue;  // light only for the preset seeds
      // The 2021 rules at standard contrast, as the toolkit's seeded colour schemes use them.
      const scheme = new DynamicScheme({sourceColorHct: Hct.fromInt(seed), variant, isDark: dark,
                                        contrastLevel: 0.0, specVersion: '2021'});
      lines.push([hex(seed), name, dark ? 'dark' : 'light', ...roles.map((r) => hex(scheme[r]))]
                     .join(' '));
    }
  }
}
process.stdout.write(lines.join('\n') + '\n');
