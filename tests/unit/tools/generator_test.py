"""The message generator against catalogues it must refuse, and one it must accept."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1)


def entry(kind="text", en="Add", ja="追加", ru="Добавить", zh="添加", accessor=True):
    return {"kind": kind, "accessor": accessor, "en": en, "ja": ja, "ru": ru, "zh_CN": zh}


def counted(**change):
    """A counted text with the forms each language's rule tells apart; `change` replaces one
    language's forms."""
    forms = {"en": {"one": "{0} second", "other": "{0} seconds"}, "ja": {"other": "{0} 秒"},
             "ru": {"one": "{0} секунда", "few": "{0} секунды", "many": "{0} секунд"},
             "zh": {"other": "{0} 秒"}}
    forms.update(change)
    return entry("plural", forms["en"], forms["ja"], forms["ru"], forms["zh"])


class Generator(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.out = self.directory.name

    def tearDown(self):
        self.directory.cleanup()

    def run_on(self, text):
        for old in sorted(pathlib.Path(self.out).rglob("*"), reverse=True):
            old.unlink() if old.is_file() else old.rmdir()
        source = pathlib.Path(self.out) / "messages.json"
        source.write_text(text, encoding="utf-8")
        result = subprocess.run([sys.executable, GENERATOR, str(source), self.out],
                                capture_output=True, text=True)
        written = sorted(p.name for p in pathlib.Path(self.out).rglob("*") if p.is_file())
        return result, written

    def test_accepts_a_valid_catalogue(self):
        catalogue = {"add": entry(),
                     "delete": entry(en="Delete", ja="削除", ru="Удалить", zh="删除"),
                     "portTip": entry("argument", "{0} must be a port", "{0} ポート",
                                      "{0} порт", "{0} 端口"),
                     "seconds": counted()}
        result, written = self.run_on(json.dumps(catalogue))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("messages_zh_CN.cpp", written)
        self.assertIn("app_localizations_accessors.inc", written)
        out = pathlib.Path(self.out) / "app" / "l10n"
        accessors = (out / "app_localizations_accessors.inc").read_text(encoding="utf-8")
        self.assertIn("std::string delete_() const", accessors)
        self.assertIn("std::string portTip(std::string_view argument) const", accessors)
        table = (out / "intl" / "messages_ru.cpp").read_text(encoding="utf-8")
        self.assertIn('{MessageKind::argument, "", " порт"},  // portTip', table)
        self.assertIn("std::string seconds(std::int64_t count) const", accessors)
        self.assertIn('constexpr PluralForms kPlural_seconds = {PluralRule::russian, '
                      '{"{0} секунда", "{0} секунды", "{0} секунд", ""}};', table)
        self.assertIn("{MessageKind::plural, {}, {}, &kPlural_seconds},  // seconds", table)
        english = (out / "intl" / "messages_en.cpp").read_text(encoding="utf-8")
        self.assertIn('{PluralRule::oneOther, {"{0} second", "", "", "{0} seconds"}}', english)

    def test_refuses_bad_catalogues(self):
        cases = {
            "keys out of order": {"b": entry(), "a": entry()},
            "two placeholders": {"a": entry("argument", "{0} and {0}", "{0}x", "{0}y", "{0}z")},
            "no placeholder": {"a": entry("argument", "Add", "{0}x", "{0}y", "{0}z")},
            "placeholder in a plain text": {"a": entry(ru="Добавить {0}")},
            "only the placeholder": {"a": entry("argument", "{0}", "{0}x", "{0}y", "{0}z")},
            "empty text": {"a": entry(ja="")},
            "missing language": {"a": {k: v for k, v in entry().items() if k != "zh_CN"}},
            "unknown kind": {"a": entry(kind="select")},
            "counted text as plain text": {"a": entry(kind="plural")},
            "a Russian form missing": {"a": counted(ru={"one": "{0} с", "many": "{0} с"})},
            "a form the rule never picks": {"a": counted(ja={"one": "{0} 秒", "other": "{0} 秒"})},
            "a form without the count": {"a": counted(en={"one": "a second", "other": "{0} s"})},
            "a form of the count alone": {"a": counted(zh={"other": "{0}"})},
            "bad key": {"a-b": entry()},
            "accessor hides a member": {"load": entry()},
        }
        for name, catalogue in cases.items():
            with self.subTest(name):
                result, written = self.run_on(json.dumps(catalogue))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("gen_messages:", result.stderr)
                self.assertEqual(written, ["messages.json"])

    def test_refuses_a_duplicate_key_and_malformed_json(self):
        for text in ('{"a": %s, "a": %s}' % (json.dumps(entry()), json.dumps(entry())),
                     '{"a": ', "[]"):
            with self.subTest(text[:20]):
                result, _ = self.run_on(text)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("gen_messages:", result.stderr)


if __name__ == "__main__":
    unittest.main()
