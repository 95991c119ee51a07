#!/usr/bin/python3
"""Generates the C++ message tables from the message catalogue.

Usage: gen_messages.py <messages.json> <output directory>

The catalogue is one JSON object mapping each message key, in ascending code-unit order, to
  kind      "text" (returned as stored), "argument" (fixed text around one argument, written
            where the text holds the placeholder {0}) or "plural" (a count in words: one text
            per form the language's counting rule tells apart, each holding {0} where the
            number goes)
  accessor  true when the program reads the key through an accessor of AppLocalizations
  en, ja, ru, zh_CN   the text in each language; for a "plural" message an object from form
            name to text, with exactly the forms of PLURAL_FORMS

Writes, under <output directory>/app/l10n/:
  intl/message_key.h          the key vocabulary (enum MessageKey) and the key names
  intl/message_keys.cpp       the key names in key order
  intl/messages_<lang>.cpp    one literal table per language and its lazily built MessageLookup
  app_localizations_accessors.inc   the accessors, included inside class AppLocalizations

Only the standard library is used, so Debian's python3 package is all it needs. A file is
rewritten only when its content changes, so an unchanged catalogue recompiles nothing.
"""

import json
import pathlib
import re
import sys

LANGUAGES = ("en", "ja", "ru", "zh_CN")
PLACEHOLDER = "{0}"
# Each language's counting rule (PluralRule in messages_all.h) and the forms it tells apart.
PLURAL_RULES = {"en": "oneOther", "ja": "invariant", "ru": "russian", "zh_CN": "invariant"}
PLURAL_FORMS = {
    "oneOther": ("one", "other"),
    "invariant": ("other",),
    "russian": ("one", "few", "many"),
}
# PluralCategory's order in messages_all.h.
PLURAL_CATEGORIES = ("one", "few", "many", "other")
FIELDS = {"kind", "accessor", *LANGUAGES}
KEY_PATTERN = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")
# Names a key cannot take as a C++ identifier; such keys get a trailing underscore in code.
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
    "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
    "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
    "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
    "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
}
# Members of AppLocalizations written by hand; no accessor may take their names.
CLASS_MEMBERS = {"load", "current", "byKey", "lookup", "lookupCount", "AppLocalizations"}


def fail(message):
    sys.exit(f"gen_messages: {message}")


def reject_duplicates(pairs):
    seen = {}
    for name, value in pairs:
        if name in seen:
            fail(f"key {name!r} appears twice")
        seen[name] = value
    return seen


def identifier(key):
    return key + "_" if key in CPP_KEYWORDS else key


def code_units(text):
    return text.encode("utf-16-be")


def check(catalogue):
    keys = list(catalogue)
    if not keys:
        fail("the catalogue is empty")
    for previous, key in zip(keys, keys[1:]):
        if code_units(previous) >= code_units(key):
            fail(f"keys out of order: {previous!r} before {key!r}")
    for key, entry in catalogue.items():
        where = f"key {key!r}"
        if not KEY_PATTERN.match(key):
            fail(f"{where}: not a name of letters, digits and underscores")
        if not isinstance(entry, dict) or set(entry) != FIELDS:
            fail(f"{where}: needs exactly the fields {sorted(FIELDS)}")
        if entry["kind"] not in ("text", "argument", "plural"):
            fail(f"{where}: kind must be \"text\", \"argument\" or \"plural\"")
        if not isinstance(entry["accessor"], bool):
            fail(f"{where}: accessor must be true or false")
        if entry["accessor"] and identifier(key) in CLASS_MEMBERS:
            fail(f"{where}: an accessor of that name would hide a member of AppLocalizations")
        if entry["kind"] == "plural":
            check_plural(entry, where)
            continue
        wanted = 1 if entry["kind"] == "argument" else 0
        for language in LANGUAGES:
            text = entry[language]
            if not isinstance(text, str) or not text:
                fail(f"{where}: the {language} text is missing or empty")
            if text.count(PLACEHOLDER) != wanted:
                fail(f"{where}: the {language} text must hold {PLACEHOLDER} {wanted} time(s)")
            if entry["kind"] == "argument" and text == PLACEHOLDER:
                fail(f"{where}: the {language} text has no fixed part")


def check_plural(entry, where):
    for language in LANGUAGES:
        forms = entry[language]
        wanted = PLURAL_FORMS[PLURAL_RULES[language]]
        if not isinstance(forms, dict) or sorted(forms) != sorted(wanted):
            fail(f"{where}: the {language} forms must be exactly {list(wanted)}")
        for form, text in forms.items():
            if not isinstance(text, str) or text.count(PLACEHOLDER) != 1 or text == PLACEHOLDER:
                fail(f"{where}: the {language} form {form!r} must hold {PLACEHOLDER} once "
                     "beside fixed text")


def literal(text):
    """A C++ string literal of UTF-8 text; octal escapes never swallow a following digit."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\{ord(ch):03o}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def plural_name(key):
    return f"kPlural_{key}"


def plural_forms(key, entry, language):
    """The constexpr PluralForms of a plural message: the rule, then one text per category (a
    category the rule never picks holds the empty text)."""
    rule = PLURAL_RULES[language]
    texts = [literal(entry[language].get(category, "")) for category in PLURAL_CATEGORIES]
    return (f"constexpr PluralForms {plural_name(key)} = "
            f"{{PluralRule::{rule}, {{{', '.join(texts)}}}}};")


def message_initialiser(key, entry, language):
    if entry["kind"] == "plural":
        return f"{{MessageKind::plural, {{}}, {{}}, &{plural_name(key)}}}"
    text = entry[language]
    if entry["kind"] == "text":
        return f"{{MessageKind::text, {literal(text)}, {{}}}}"
    before, after = text.split(PLACEHOLDER)
    return f"{{MessageKind::argument, {literal(before)}, {literal(after)}}}"


HEADER = "// Generated by tools/gen_messages.py from app/l10n/intl/messages.json. Do not edit.\n"


def key_header(catalogue):
    lines = [HEADER, "#pragma once\n", "#include <array>", "#include <cstddef>",
             "#include <cstdint>", "#include <string_view>\n", "namespace vostrel::intl {\n",
             "// Every message key, in ascending code-unit order; a key that is a C++ keyword "
             "carries a trailing underscore.",
             "enum class MessageKey : std::uint16_t {"]
    lines += [f"    {identifier(key)}," for key in catalogue]
    lines += ["};\n", f"inline constexpr std::size_t kMessageKeyCount = {len(catalogue)};\n",
              "// The key names as the catalogue spells them, indexed by MessageKey.",
              "extern const std::array<std::string_view, kMessageKeyCount> kMessageKeyNames;\n",
              "}  // namespace vostrel::intl", ""]
    return "\n".join(lines)


def key_names(catalogue):
    lines = [HEADER, '#include "app/l10n/intl/message_key.h"\n', "namespace vostrel::intl {\n",
             "const std::array<std::string_view, kMessageKeyCount> kMessageKeyNames = {"]
    lines += [f"    {literal(key)}," for key in catalogue]
    lines += ["};\n", "}  // namespace vostrel::intl", ""]
    return "\n".join(lines)


def language_table(catalogue, language):
    lines = [HEADER, '#include "app/l10n/intl/messages_all.h"\n',
             f"namespace vostrel::intl::messages_{language} {{\n", "namespace {\n"]
    plurals = [plural_forms(key, entry, language)
               for key, entry in catalogue.items() if entry["kind"] == "plural"]
    if plurals:
        lines += ["// The forms of the counted messages."] + plurals + [""]
    lines += ["// One message per key, in key order.",
              "constexpr std::array<Message, kMessageKeyCount> kMessages = {{"]
    for key, entry in catalogue.items():
        lines.append(f"    {message_initialiser(key, entry, language)},  // {key}")
    lines += ["}};\n", "}  // namespace\n"]
    if language == "en":
        lines += ["const Message& literalMessage(MessageKey key) {",
                  "    return kMessages[static_cast<std::size_t>(key)];", "}\n"]
    lines += ["MessageLookup _notInlinedMessages() {",
              f"    return MessageLookup({literal(language)}, kMessages);", "}\n",
              "const MessageLookup& instance() {",
              "    static const MessageLookup lookup = _notInlinedMessages();",
              "    return lookup;", "}\n",
              f"}}  // namespace vostrel::intl::messages_{language}", ""]
    return "\n".join(lines)


def accessors(catalogue):
    lines = [HEADER.rstrip("\n"),
             "// Included inside class AppLocalizations: one accessor per key the program shows,",
             "// with its English text as the fallback.", ""]
    for key, entry in catalogue.items():
        if not entry["accessor"]:
            continue
        name = identifier(key)
        if entry["kind"] == "plural":
            english = " / ".join(entry["en"][form] for form in PLURAL_FORMS["oneOther"])
        else:
            english = entry["en"].replace("\n", "\\n")
        lines.append(f"// {english}")
        if entry["kind"] == "plural":
            lines.append(f"std::string {name}(std::int64_t count) const {{")
            lines.append(f"    return lookupCount(intl::MessageKey::{name}, count);")
            lines.append("}")
        elif entry["kind"] == "text":
            lines.append(f"std::string {name}() const {{ return lookup(intl::MessageKey::{name}); }}")
        else:
            lines.append(f"std::string {name}(std::string_view argument) const {{")
            lines.append(f"    return lookup(intl::MessageKey::{name}, argument);")
            lines.append("}")
    lines.append("")
    return "\n".join(lines)


def write_if_changed(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_text(encoding="utf-8") == content:
        return
    path.write_text(content, encoding="utf-8")


def main(argv):
    if len(argv) != 3:
        fail("usage: gen_messages.py <messages.json> <output directory>")
    source, out = pathlib.Path(argv[1]), pathlib.Path(argv[2]) / "app" / "l10n"
    try:
        catalogue = json.loads(source.read_text(encoding="utf-8"),
                               object_pairs_hook=reject_duplicates)
    except (OSError, ValueError) as error:
        fail(f"cannot read {source}: {error}")
    if not isinstance(catalogue, dict):
        fail("the catalogue must be one JSON object")
    check(catalogue)
    write_if_changed(out / "intl" / "message_key.h", key_header(catalogue))
    write_if_changed(out / "intl" / "message_keys.cpp", key_names(catalogue))
    for language in LANGUAGES:
        write_if_changed(out / "intl" / f"messages_{language}.cpp",
                         language_table(catalogue, language))
    write_if_changed(out / "app_localizations_accessors.inc", accessors(catalogue))


if __name__ == "__main__":
    main(sys.argv)
