#include "platform/color/hct.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace vostrel::color {

namespace math {

double sanitizeDegrees(double degrees) {
    if (degrees >= 0.0 && degrees < 360.0)  // what fmod would return
        return degrees;
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

int sanitizeDegrees(int degrees) {
    degrees %= 360;
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

double clampDouble(double min, double max, double value) {
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

double lerp(double start, double stop, double amount) {
    return (1.0 - amount) * start + amount * stop;
}

double differenceDegrees(double a, double b) {
    return 180.0 - std::abs(std::abs(a - b) - 180.0);
}

}  // namespace math

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

constexpr Mat3 kSrgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};
constexpr Mat3 kXyzToSrgb{{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};
constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

// The sRGB transfer curve, linear 0..1 to encoded 0..1.
double srgbTransfer(double normalized) {
    if (normalized <= 0.0031308)
        return normalized * 12.92;
    return 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
}

double linearizedExactly(int component) {
    const double normalized = component / 255.0;
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

const std::array<double, 256>& linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> values{};
        for (int i = 0; i < 256; ++i)
            values[static_cast<std::size_t>(i)] = linearizedExactly(i);
        return values;
    }();
    return table;
}

// 255 x the transfer curve above its linear toe, from single-precision logarithms: within 2e-4
// of the exact value (about 6e-7 relative), at a fraction of the cost of pow(). Only ever used
// through floorIfClear, so results stay those of the exact curve.
double transferEstimate255(double normalized) {
    const float exponent = std::log2(static_cast<float>(normalized)) / 2.4f;
    return 255.0 * (1.055 * static_cast<double>(std::exp2(exponent)) - 0.055);
}

// floor() of a value known only as an estimate within 2e-4; nothing when the estimate lies so
// near an integer that the exact value could fall on either side.
std::optional<double> floorIfClear(double estimate) {
    constexpr double kMargin = 1e-3;
    const double floor = std::floor(estimate);
    if (!(estimate - floor > kMargin && floor + 1.0 - estimate > kMargin))
        return std::nullopt;
    return floor;
}

Vec3 multiply(const Vec3& row, const Mat3& matrix) {
    return {row[0] * matrix[0][0] + row[1] * matrix[0][1] + row[2] * matrix[0][2],
            row[0] * matrix[1][0] + row[1] * matrix[1][1] + row[2] * matrix[1][2],
            row[0] * matrix[2][0] + row[1] * matrix[2][1] + row[2] * matrix[2][2]};
}

double labF(double t) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    if (t > e)
        return std::pow(t, 1.0 / 3.0);
    return (kappa * t + 16) / 116;
}

double labInvf(double ft) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    if (ft3 > e)
        return ft3;
    return (116 * ft - 16) / kappa;
}

Vec3 xyzFromArgb(Argb argb) {
    return multiply({linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))},
                    kSrgbToXyz);
}

Argb argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

// The intermediate values of CAM16 for the default viewing conditions.
struct ViewingConditions {
    double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
    Vec3 rgbD;
    // Factors of the chroma formula that depend on the conditions alone.
    double chromaFactor;  // (1.64 - 0.29^n)^0.73
    double tInnerCoeff;   // its inverse, as the solver computes it
};

ViewingConditions makeDefaultViewingConditions() {
    const Vec3 xyz = kWhitePointD65;
    const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;
    const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
    const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
    const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;
    const double f = 0.8 + surround / 10.0;
    const double c = f >= 0.9 ? math::lerp(0.59, 0.69, (f - 0.9) * 10.0)
                              : math::lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = d > 1.0 ? 1.0 : d < 0.0 ? 0.0 : d;
    const double nc = f;
    const Vec3 rgbD{d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d,
                    d * (100.0 / bW) + 1.0 - d};
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    const double fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    const double n = yFromLstar(backgroundLstar) / kWhitePointD65[1];
    const double z = 1.48 + std::sqrt(n);
    const double nbb = 0.725 / std::pow(n, 0.2);
    const double ncb = nbb;
    const Vec3 rgbAFactors{std::pow((fl * rgbD[0] * rW) / 100.0, 0.42),
                           std::pow((fl * rgbD[1] * gW) / 100.0, 0.42),
                           std::pow((fl * rgbD[2] * bW) / 100.0, 0.42)};
    const Vec3 rgbA{(400.0 * rgbAFactors[0]) / (rgbAFactors[0] + 27.13),
                    (400.0 * rgbAFactors[1]) / (rgbAFactors[1] + 27.13),
                    (400.0 * rgbAFactors[2]) / (rgbAFactors[2] + 27.13)};
    const double aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    const double chromaFactor = std::pow(1.64 - std::pow(0.29, n), 0.73);
    return {
        n, aw, nbb, ncb, c, nc, fl, std::pow(fl, 0.25), z, rgbD, chromaFactor, 1 / chromaFactor};
}

const ViewingConditions& viewingConditions() {
    static const ViewingConditions conditions = makeDefaultViewingConditions();
    return conditions;
}

// Solving HCT to RGB: first Newton's method on J, then, for colours outside the gamut, a
// bisection along the edges of the RGB cube at the requested luminance.
namespace solver {

constexpr Mat3 kScaledDiscountFromLinrgb{{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};
constexpr Mat3 kLinrgbFromScaledDiscount{{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};
constexpr Vec3 kYFromLinrgb{0.2126, 0.7152, 0.0722};

// Linear RGB values (0..100) at the midpoints between neighbouring 8-bit sRGB values.
constexpr double kCriticalPlanes[] = {
    0.015176349177441876, 0.045529047532325624, 0.07588174588720938, 0.10623444424209313,
    0.13658714259697685,  0.16693984095186062,  0.19729253930674434, 0.2276452376616281,
    0.2579979360165119,   0.28835063437139563,  0.3188300904430532,  0.350925934958123,
    0.3848314933096426,   0.42057480301049466,  0.458183274052838,   0.4976837250274023,
    0.5391024159806381,   0.5824650784040898,   0.6277969426914107,  0.6751227633498623,
    0.7244668422128921,   0.775853049866786,    0.829304845476233,   0.8848452951698498,
    0.942497089126609,    1.0022825574869039,   1.0642236851973577,  1.1283421258858297,
    1.1946592148522128,   1.2631959812511864,   1.3339731595349034,  1.407011200216447,
    1.4823302800086415,   1.5599503113873272,   1.6398909516233677,  1.7221716113234105,
    1.8068114625156377,   1.8938294463134073,   1.9832442801866852,  2.075074464868551,
    2.1693382909216234,   2.2660538449872063,   2.36523901573795,    2.4669114995532007,
    2.5710888059345764,   2.6777882626779785,   2.7870270208169257,  2.898822059350997,
    3.0131901897720907,   3.1301480604002863,   3.2497121605402226,  3.3718988244681087,
    3.4967242352587946,   3.624204428461639,    3.754355295633311,   3.887192587735158,
    4.022731918402185,    4.160988767090289,    4.301978482107941,   4.445716283538092,
    4.592217266055746,    4.741496401646282,    4.893568542229298,   5.048448422192488,
    5.20615066083972,     5.3666897647573375,   5.5300801301023865,  5.696336044816294,
    5.865471690767354,    6.037501145825082,    6.212438385869475,   6.390297286737924,
    6.571091626112461,    6.7548350853498045,   6.941541251256611,   7.131223617812143,
    7.323895587840543,    7.5195704746346665,   7.7182615035334345,  7.919981813454504,
    8.124744458384042,    8.332562408825165,    8.543448553206703,   8.757415699253682,
    8.974476575321063,    9.194643831691977,    9.417930041841839,   9.644347703669503,
    9.873909240696694,    10.106627003236781,   10.342513269534024,  10.58158024687427,
    10.8238400726681,     11.069304815507364,   11.317986476196008,  11.569896988756009,
    11.825048221409341,   12.083451977536606,   12.345119996613247,  12.610063955123938,
    12.878295467455942,   13.149826086772048,   13.42466730586372,   13.702830557985108,
    13.984327217668513,   14.269168601521828,   14.55736596900856,   14.848930523210871,
    15.143873411576273,   15.44220572664832,    15.743938506781891,  16.04908273684337,
    16.35764934889634,    16.66964922287304,    16.985093187232053,  17.30399201960269,
    17.62635644741625,    17.95219714852476,    18.281524751807332,  18.614349837764564,
    18.95068293910138,    19.290534541298456,   19.633915083172692,  19.98083495742689,
    20.331304511189067,   20.685334046541502,   21.042933821039977,  21.404114048223256,
    21.76888489811322,    22.137256497705877,   22.50923893145328,   22.884842241736916,
    23.264076429332462,   23.6469514538663,     24.033477234264016,  24.42366364919083,
    24.817520537484558,   25.21505769858089,    25.61628489293138,   26.021211842414342,
    26.429848230738664,   26.842203703840827,   27.258287870275353,  27.678110301598522,
    28.10168053274597,    28.529008062403893,   28.96010235337422,   29.39497283293396,
    29.83362889318845,    30.276079891419332,   30.722335150426627,  31.172403958865512,
    31.62629557157785,    32.08401920991837,    32.54558406207592,   33.010999283389665,
    33.4802739966603,     33.953417292456834,   34.430438229418264,  34.911345834551085,
    35.39614910352207,    35.88485700094671,    36.37747846067349,   36.87402238606382,
    37.37449765026789,    37.87891309649659,    38.38727753828926,   38.89959975977785,
    39.41588851594697,    39.93615253289054,    40.460400508064545,  40.98864111053629,
    41.520882981230194,   42.05713473317016,    42.597404951718396,  43.141702194811224,
    43.6900349931913,     44.24241185063697,    44.798841244188324,  45.35933162437017,
    45.92389141541209,    46.49252901546552,    47.065252796817916,  47.64207110610409,
    48.22299226451468,    48.808024568002054,   49.3971762874833,    49.9904556690408,
    50.587870934119984,   51.189430279724725,   51.79514187861014,   52.40501387947288,
    53.0190544071392,     53.637271562750364,   54.259673423945976,  54.88626804504493,
    55.517063457223934,   56.15206766869424,    56.79128866487574,   57.43473440856916,
    58.08241284012621,    58.734331877617365,   59.39049941699807,   60.05092333227251,
    60.715611475655585,   61.38457167773311,    62.057811747619894,  62.7353394731159,
    63.417162620860914,   64.10328893648692,    64.79372614476921,   65.48848194977529,
    66.18756403501224,    66.89098006357258,    67.59873767827808,   68.31084450182222,
    69.02730813691093,    69.74813616640164,    70.47333615344107,   71.20291564160104,
    71.93688215501312,    72.67524319850172,    73.41800625771542,   74.16517879925733,
    74.9167682708136,     75.67278210128072,    76.43322770089146,   77.1981124613393,
    77.96744375590167,    78.74122893956174,    79.51947534912904,   80.30219030335869,
    81.08938110306934,    81.88105503125999,    82.67721935322541,   83.4778813166706,
    84.28304815182372,    85.09272707154808,    85.90692527145302,   86.72564993000343,
    87.54890820862819,    88.3767072518277,     89.2090541872801,    90.04595612594655,
    90.88742016217518,    91.73345337380438,    92.58406282226491,   93.43925555268066,
    94.29903859396902,    95.16341895893969,    96.03240364439274,   96.9059996312159,
    97.78421388448044,    98.6670533535366,     99.55452497210776,
};

// fmod(angle + 8 pi, 2 pi), without fmod's cost. For the sums met here (a few turns), x - k * 2 pi
// is a double for every whole k near x / 2 pi, so a fused multiply-add gives it exactly.
double sanitizeRadians(double angle) {
    constexpr double kTurn = kPi * 2;
    const double x = angle + kPi * 8;
    if (!(x >= 0.0 && x < 2 * kTurn * 4))
        return std::fmod(x, kTurn);
    const double turns = std::floor(x / kTurn);
    const double rest = std::fma(-turns, kTurn, x);
    if (rest < 0.0)
        return std::fma(-(turns - 1.0), kTurn, x);
    if (rest >= kTurn)
        return std::fma(-(turns + 1.0), kTurn, x);
    return rest;
}

double trueDelinearized(double component) {
    return srgbTransfer(component / 100.0) * 255.0;
}

double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return math::signum(component) * 400.0 * af / (af + 27.13);
}

double hueOf(const Vec3& linrgb) {
    const Vec3 scaledDiscount = multiply(linrgb, kScaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaledDiscount[0]);
    const double gA = chromaticAdaptation(scaledDiscount[1]);
    const double bA = chromaticAdaptation(scaledDiscount[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

bool areInCyclicOrder(double a, double b, double c) {
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

Vec3 setCoordinate(const Vec3& source, double coordinate, const Vec3& target, int axis) {
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x) {
    return 0.0 <= x && x <= 100.0;
}

constexpr Vec3 kNoVertex{-1.0, -1.0, -1.0};

Vec3 nthVertex(double y, int n) {
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double r = (y - coordA * kG - coordB * kB) / kR;
        return isBounded(r) ? Vec3{r, coordA, coordB} : kNoVertex;
    }
    if (n < 8) {
        const double g = (y - coordB * kR - coordA * kB) / kG;
        return isBounded(g) ? Vec3{coordB, g, coordA} : kNoVertex;
    }
    const double b = (y - coordA * kR - coordB * kG) / kB;
    return isBounded(b) ? Vec3{coordA, coordB, b} : kNoVertex;
}

// The chromatic adaptation of a point from single-precision logarithm and power: about 1e-6
// relative for the smallest components (their logarithm is largest).
Vec3 adaptedEstimate(const Vec3& point) {
    const Vec3 scaledDiscount = multiply(point, kScaledDiscountFromLinrgb);
    Vec3 adapted{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double component = scaledDiscount[i];
        const float magnitude = std::abs(static_cast<float>(component));
        const double af = magnitude == 0.0f ? 0.0 : std::exp2(0.42f * std::log2(magnitude));
        adapted[i] = math::signum(component) * 400.0 * af / (af + 27.13);
    }
    return adapted;
}

// The corners of the gamut's cross-section at one luminance (where the plane of that luminance cuts
// the RGB cube's edges; kNoVertex where it misses one) and their hues. Solving a hue wheel at one
// tone, or the maximum chroma at whole tones, meets the same luminance again and again, so the
// last few cross-sections are kept per thread.
struct CrossSection {
    double y = std::nan("");
    std::array<Vec3, 12> vertex;
    std::array<double, 12> hue;
    std::array<Vec3, 12> adapted;  // adaptedEstimate of each corner
};

const CrossSection& crossSectionAt(double y) {
    thread_local std::array<CrossSection, 32> recent;
    thread_local std::size_t next = 0;
    for (const CrossSection& known : recent) {
        if (known.y == y)
            return known;
    }
    CrossSection& section = recent[next++ % recent.size()];
    section.y = y;
    for (std::size_t n = 0; n < 12; n++) {
        section.vertex[n] = nthVertex(y, static_cast<int>(n));
        section.hue[n] = section.vertex[n][0] < 0 ? 0.0 : hueOf(section.vertex[n]);
        section.adapted[n] = adaptedEstimate(section.vertex[n]);
    }
    return section;
}

// The edge of the cross-section the target hue falls on, as indices of its two corners.
std::array<std::size_t, 2> bisectToSegment(const CrossSection& section, double targetHue) {
    std::size_t left = 0;
    std::size_t right = 0;
    bool initialized = false;
    bool uncut = true;
    for (std::size_t n = 0; n < 12; n++) {
        if (section.vertex[n][0] < 0)
            continue;
        if (!initialized) {
            left = n;
            right = n;
            initialized = true;
            continue;
        }
        const double midHue = section.hue[n];
        if (uncut || areInCyclicOrder(section.hue[left], midHue, section.hue[right])) {
            uncut = false;
            if (areInCyclicOrder(section.hue[left], targetHue, midHue))
                right = n;
            else
                left = n;
        }
    }
    return {left, right};
}

// The critical planes just below and just above a linear component (indices into kCriticalPlanes,
// -1 and 255 beyond the ends).
double criticalPlaneBelow(double component) {
    if (component / 100.0 > 0.0031308) {
        if (const auto floor = floorIfClear(transferEstimate255(component / 100.0) - 0.5))
            return *floor;
    }
    return std::floor(trueDelinearized(component) - 0.5);
}

double criticalPlaneAbove(double component) {
    if (component / 100.0 > 0.0031308) {
        if (const auto floor = floorIfClear(transferEstimate255(component / 100.0) - 0.5))
            return *floor + 1.0;
    }
    return std::ceil(trueDelinearized(component) - 0.5);
}

// A hue met while bisecting along an edge. It starts as a single-precision estimate with a bound
// on its error and is solved exactly only when a comparison falls within that bound, so the path
// taken is the one exact hues would take.
struct PathHue {
    Vec3 point;
    double value;
    double error;  // 0 once exact

    static PathHue exact(const Vec3& point, double hue) { return {point, hue, 0.0}; }
    static PathHue estimate(const Vec3& point);
    void makeExact() {
        if (error != 0.0) {
            value = hueOf(point);
            error = 0.0;
        }
    }
};

PathHue PathHue::estimate(const Vec3& point) {
    const Vec3 adapted = adaptedEstimate(point);
    std::array<double, 3> adaptedError{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Bounded with room to spare; plus what float underflow loses.
        adaptedError[i] = 1e-5 * std::abs(adapted[i]) + 1e-12;
    }
    const double a = (11.0 * adapted[0] + -12.0 * adapted[1] + adapted[2]) / 11.0;
    const double b = (adapted[0] + adapted[1] - 2.0 * adapted[2]) / 9.0;
    const double aError =
        (11.0 * adaptedError[0] + 12.0 * adaptedError[1] + adaptedError[2]) / 11.0;
    const double bError = (adaptedError[0] + adaptedError[1] + 2.0 * adaptedError[2]) / 9.0;
    const double radius = std::hypot(a, b);
    if (!(aError + bError < 0.01 * radius))  // near grey the angle is ill-defined: solve exactly
        return {point, 0.0, std::numeric_limits<double>::infinity()};
    const double angleError = 2.0 * (aError + bError) / radius;
    const float angle = std::atan2(static_cast<float>(b), static_cast<float>(a));
    return {point, static_cast<double>(angle), angleError + 1e-6};
}

// areInCyclicOrder(left, target, mid), deciding on the estimates where their bounds allow.
bool targetComesFirst(PathHue& left, double targetHue, PathHue& mid) {
    const double slack = 2.0 * (left.error + mid.error) + 1e-9;
    if (std::isfinite(slack)) {
        constexpr double kTurn = kPi * 2;
        const double toTarget = sanitizeRadians(targetHue - left.value);
        const double toMid = sanitizeRadians(mid.value - left.value);
        const auto clear = [&](double angle) { return angle > slack && angle < kTurn - slack; };
        if (clear(toTarget) && clear(toMid) && std::abs(toTarget - toMid) > slack)
            return toTarget < toMid;
    }
    left.makeExact();
    mid.makeExact();
    return areInCyclicOrder(left.value, targetHue, mid.value);
}

Vec3 bisectToLimit(const CrossSection& section, const std::array<std::size_t, 2>& segment,
                   double targetHue) {
    Vec3 left = section.vertex[segment[0]];
    PathHue leftHue = PathHue::exact(left, section.hue[segment[0]]);
    Vec3 right = section.vertex[segment[1]];
    for (int axis = 0; axis < 3; axis++) {
        if (left[axis] == right[axis])
            continue;
        double lPlane = -1;
        double rPlane = 255;
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(left[axis]);
            rPlane = criticalPlaneAbove(right[axis]);
        } else {
            lPlane = criticalPlaneAbove(left[axis]);
            rPlane = criticalPlaneBelow(right[axis]);
        }
        for (int i = 0; i < 8; i++) {
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            const double mPlane = std::floor((lPlane + rPlane) / 2.0);
            const double midPlaneCoordinate = kCriticalPlanes[static_cast<int>(mPlane)];
            const Vec3 mid = setCoordinate(left, midPlaneCoordinate, right, axis);
            PathHue midHue = PathHue::estimate(mid);
            if (targetComesFirst(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2, (left[1] + right[1]) / 2, (left[2] + right[2]) / 2};
}

// The colour bisectToLimit answers with, read off without walking the bisection where that is
// certain. The bisection ends on the stretch of the edge that lies in one cell between neighbouring
// critical planes on every axis and holds the target hue, so its answer is that cell's 8-bit
// colour. Here the target's place on the edge is found on estimates, and the cell there is
// confirmed at its walls: the hue at the wall before must be clearly short of the target and the
// hue at the wall after clearly past it, by more than their error bounds. With the hue growing
// along the edge, every plane further away is then decided the same way too. Any doubt leaves it
// to the bisection.
constexpr int kPlaceSteps = 6;

std::optional<Argb> cellOnEdge(const CrossSection& section,
                               const std::array<std::size_t, 2>& segment, double targetHue) {
    const Vec3& start = section.vertex[segment[0]];
    const Vec3& end = section.vertex[segment[1]];
    const double startHue = section.hue[segment[0]];
    // Hues as angles past the start's, which grow along the edge up to the end's.
    const double span = sanitizeRadians(section.hue[segment[1]] - startHue);
    const double target = sanitizeRadians(targetHue - startHue);
    // The walls decide for every plane only while the hue grows steadily along the edge. An edge
    // that turns nearly half way round passes close to grey, where the hue can step back (seen
    // on edges of 3.12 radians and more near white); those are left to the bisection.
    constexpr double kSteadySpan = 2.5;
    if (start == end || !(span < kSteadySpan) || !(target > 0.0 && target < span))
        return std::nullopt;
    const auto pointAt = [&](double t) {
        return Vec3{start[0] + (end[0] - start[0]) * t, start[1] + (end[1] - start[1]) * t,
                    start[2] + (end[2] - start[2]) * t};
    };

    // Newton's method for the target's place, on single-precision powers: it only has to land in
    // the cell. It runs on the point's side of the target's ray in the (a, b) plane rather than on
    // its angle: smooth and nearly linear along the edge, so two or three steps do.
    const double targetSin = std::sin(targetHue);
    const double targetCos = std::cos(targetHue);
    const Vec3 scaledStart = multiply(start, kScaledDiscountFromLinrgb);
    const Vec3 scaledEnd = multiply(end, kScaledDiscountFromLinrgb);
    // Positive while short of the target.
    const auto opponentSide = [&](const Vec3& adapted) {
        const double a = (11.0 * adapted[0] + -12.0 * adapted[1] + adapted[2]) / 11.0;
        const double b = (adapted[0] + adapted[1] - 2.0 * adapted[2]) / 9.0;
        return a * targetSin - b * targetCos;
    };
    struct Side {
        double value;  // opponentSide at the point
        double slope;  // its derivative along the edge
    };
    const auto sideAt = [&](double t) {
        Vec3 adapted{};
        Vec3 slope{};
        for (std::size_t i = 0; i < 3; ++i) {
            const double rate = scaledEnd[i] - scaledStart[i];
            const double component = scaledStart[i] + rate * t;
            const float magnitude = std::abs(static_cast<float>(component));
            const double af = magnitude == 0.0f ? 0.0 : std::exp2(0.42f * std::log2(magnitude));
            adapted[i] = math::signum(component) * 400.0 * af / (af + 27.13);
            slope[i] = magnitude == 0.0f ? 0.0
                                         : rate * 400.0 * 27.13 * 0.42 * af /
                                               (magnitude * (af + 27.13) * (af + 27.13));
        }
        return Side{opponentSide(adapted), opponentSide(slope)};
    };
    double lower = 0.0;
    double upper = 1.0;
    const double atStart = opponentSide(section.adapted[segment[0]]);
    const double atEnd = opponentSide(section.adapted[segment[1]]);
    if (!(atStart > 0.0 && atEnd < 0.0))
        return std::nullopt;
    double place = atStart / (atStart - atEnd);
    for (int i = 0; i < kPlaceSteps; ++i) {
        const Side side = sideAt(place);
        if (side.value > 0.0)
            lower = place;
        else
            upper = place;
        const double next = place - side.value / side.slope;
        if (std::abs(next - place) < 1e-6)
            break;
        place = next > lower && next < upper ? next : (lower + upper) / 2;
    }

    // The cell around that place on every axis, and its nearest walls before and after it along
    // the edge (the edge's ends where no wall lies between).
    const Vec3 guess = pointAt(place);
    std::array<int, 3> code{};
    double before = 0.0;
    double after = 1.0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const double delta = end[axis] - start[axis];
        if (delta == 0.0) {
            code[axis] = delinearized(start[axis]);
            continue;
        }
        const auto* planes = std::begin(kCriticalPlanes);
        const int cell = static_cast<int>(
            std::upper_bound(planes, std::end(kCriticalPlanes), guess[axis]) - planes);
        code[axis] = cell;
        const int lastPlane = static_cast<int>(std::size(kCriticalPlanes)) - 1;
        for (const int wall : {cell - 1, cell}) {
            if (wall < 0 || wall > lastPlane)
                continue;
            const double at = (kCriticalPlanes[wall] - start[axis]) / delta;
            if ((wall == cell - 1) == (delta > 0))
                before = std::max(before, at);
            else
                after = std::min(after, at);
        }
    }
    // The bisection answers with the middle of [before, after]: it must lie well inside the cell.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if ((after - before) / 2 * std::abs(end[axis] - start[axis]) <= 1e-7 &&
            end[axis] != start[axis])
            return std::nullopt;
    }

    const auto clearly = [&](double at, bool shortOfTarget) {
        if (at <= 0.0 || at >= 1.0)  // an end of the edge: its hue is exact and the target inside
            return true;
        PathHue hue = PathHue::estimate(pointAt(at));
        for (;;) {
            // 1e-9 covers the bisection meeting the wall at a point a few ulps away from this one.
            const double slack = hue.error + 1e-9;
            const double angle = sanitizeRadians(hue.value - startHue);
            if (std::isfinite(slack) && angle - slack > 0.0 && angle + slack < kPi * 2) {
                if (shortOfTarget ? angle + slack < target : angle - slack > target)
                    return true;
            }
            if (hue.error == 0.0)
                return false;
            hue.makeExact();
        }
    };
    if (!clearly(before, true) || !clearly(after, false))
        return std::nullopt;
    return argbFromRgb(code[0], code[1], code[2]);
}

// The displayable colour of the target hue at luminance y with the most chroma: on the edge of
// the gamut's cross-section.
Argb argbAtLimit(double y, double targetHue) {
    const CrossSection& section = crossSectionAt(y);
    const auto segment = bisectToSegment(section, targetHue);
    if (const auto cell = cellOnEdge(section, segment, targetHue))
        return *cell;
    return argbFromLinrgb(bisectToLimit(section, segment, targetHue));
}

double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return math::signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// The parts of a Newton step on J that do not depend on the hue.
struct HueFreeStep {
    double t;
    double p2;
};

HueFreeStep hueFreeStep(double j, double chroma) {
    const ViewingConditions& vc = viewingConditions();
    const double jNormalized = j / 100.0;
    const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
    const double t = std::pow(alpha * vc.tInnerCoeff, 1.0 / 0.9);
    const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
    return {t, ac / vc.nbb};
}

// The first step starts from the same J for every hue; solving a hue wheel or the maximum chroma
// of many hues repeats it, so the last one is kept per thread.
HueFreeStep firstHueFreeStep(double j, double chroma) {
    thread_local double lastJ = std::nan("");
    thread_local double lastChroma = std::nan("");
    thread_local HueFreeStep last{};
    if (j != lastJ || chroma != lastChroma) {
        last = hueFreeStep(j, chroma);
        lastJ = j;
        lastChroma = chroma;
    }
    return last;
}

// What the Newton steps need of the hue.
struct HueTerms {
    double p1;
    double hSin;
    double hCos;
};

HueTerms hueTermsExactly(double hueRadians) {
    const ViewingConditions& vc = viewingConditions();
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    return {eHue * (50000.0 / 13.0) * vc.nc * vc.ncb, std::sin(hueRadians), std::cos(hueRadians)};
}

// Hue wheels ask for whole degrees: their terms are computed once, from the same radians. A
// palette asks for one hue at many tones: the last hue's terms are kept per thread.
HueTerms hueTerms(double hueDegrees, double hueRadians) {
    static const std::array<HueTerms, 360> wholeDegrees = [] {
        std::array<HueTerms, 360> terms{};
        for (std::size_t degrees = 0; degrees < terms.size(); ++degrees)
            terms[degrees] = hueTermsExactly(static_cast<double>(degrees) / 180 * kPi);
        return terms;
    }();
    const double whole = std::floor(hueDegrees);
    if (whole == hueDegrees && whole >= 0.0 && whole < 360.0)
        return wholeDegrees[static_cast<std::size_t>(whole)];
    thread_local double lastRadians = std::nan("");
    thread_local HueTerms last{};
    if (hueRadians != lastRadians) {
        last = hueTermsExactly(hueRadians);
        lastRadians = hueRadians;
    }
    return last;
}

// 0 when no in-gamut answer was found. hueRadians is hueDegrees / 180 * pi.
Argb findResultByJ(double hueDegrees, double hueRadians, double chroma, double y) {
    double j = std::sqrt(y) * 11.0;
    const auto [p1, hSin, hCos] = hueTerms(hueDegrees, hueRadians);
    for (int iterationRound = 0; iterationRound < 5; iterationRound++) {
        const auto [t, p2] =
            iterationRound == 0 ? firstHueFreeStep(j, chroma) : hueFreeStep(j, chroma);
        const double gamma =
            23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                           (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                           (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
        const Vec3 linrgb = multiply(
            {inverseChromaticAdaptation(adapted[0]), inverseChromaticAdaptation(adapted[1]),
             inverseChromaticAdaptation(adapted[2])},
            kLinrgbFromScaledDiscount);
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj =
            kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return 0;
        if (iterationRound == 4 || std::abs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

}  // namespace solver

}  // namespace

double linearized(int component) {
    if (component >= 0 && component <= 255)
        return linearTable()[static_cast<std::size_t>(component)];
    return linearizedExactly(component);
}

int delinearized(double linear) {
    const double normalized = linear / 100.0;
    const auto rounded = [](double value255) {
        return value255 < 0 ? 0 : value255 > 255 ? 255 : static_cast<int>(value255);
    };
    if (normalized > 0.0031308) {
        if (const auto decided = floorIfClear(transferEstimate255(normalized) + 0.5))
            return rounded(*decided);
    }
    return rounded(math::roundHalfUp(srgbTransfer(normalized) * 255.0));
}

double yFromLstar(double lstar) {
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y) {
    return labF(y / 100.0) * 116.0 - 16.0;
}

double lstarFromArgb(Argb argb) {
    const double y = xyzFromArgb(argb)[1];
    return 116.0 * labF(y / 100.0) - 16.0;
}

Argb argbFromLstar(double lstar) {
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

std::array<double, 3> labFromArgb(Argb argb) {
    const Vec3 xyz = xyzFromArgb(argb);
    const double fx = labF(xyz[0] / kWhitePointD65[0]);
    const double fy = labF(xyz[1] / kWhitePointD65[1]);
    const double fz = labF(xyz[2] / kWhitePointD65[2]);
    return {116.0 * fy - 16, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Argb argbFromXyz(double x, double y, double z) {
    const Vec3 linear = multiply({x, y, z}, kXyzToSrgb);
    return argbFromLinrgb(linear);
}

Cam16 Cam16::fromArgb(Argb argb) {
    const ViewingConditions& vc = viewingConditions();
    const double redL = linearized(redOf(argb));
    const double greenL = linearized(greenOf(argb));
    const double blueL = linearized(blueOf(argb));
    const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
    const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
    const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;
    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;
    const double rD = vc.rgbD[0] * rC;
    const double gD = vc.rgbD[1] * gC;
    const double bD = vc.rgbD[2] * bC;
    const double rAF = std::pow((vc.fl * std::abs(rD)) / 100.0, 0.42);
    const double gAF = std::pow((vc.fl * std::abs(gD)) / 100.0, 0.42);
    const double bAF = std::pow((vc.fl * std::abs(bD)) / 100.0, 0.42);
    const double rA = (math::signum(rD) * 400.0 * rAF) / (rAF + 27.13);
    const double gA = (math::signum(gD) * 400.0 * gAF) / (gAF + 27.13);
    const double bA = (math::signum(bD) * 400.0 * bAF) / (bAF + 27.13);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
    const double atanDegrees = (std::atan2(b, a) * 180.0) / kPi;
    const double hue = math::sanitizeDegrees(atanDegrees);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos((huePrime * kPi) / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    const double t = (p1 * std::sqrt(a * a + b * b)) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * vc.chromaFactor;
    const double c = alpha * std::sqrt(j / 100.0);
    return Cam16{hue, c, j};
}

Argb solveToArgb(double hueDegrees, double chroma, double lstar) {
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    hueDegrees = math::sanitizeDegrees(hueDegrees);
    const double hueRadians = hueDegrees / 180 * kPi;
    const double y = yFromLstar(lstar);
    const Argb exactAnswer = solver::findResultByJ(hueDegrees, hueRadians, chroma, y);
    if (exactAnswer != 0)
        return exactAnswer;
    return solver::argbAtLimit(y, hueRadians);
}

Hct::Hct(Argb argb) : argb_(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    hue_ = cam.hue;
    chroma_ = cam.chroma;
    tone_ = lstarFromArgb(argb);
}

Hct Hct::fromArgb(Argb argb) {
    return Hct(argb);
}

Hct Hct::from(double hue, double chroma, double tone) {
    return Hct(solveToArgb(hue, chroma, tone));
}

}  // namespace vostrel::color
