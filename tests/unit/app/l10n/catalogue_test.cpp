// The four message tables: every key of the catalogue file, same shape, complete texts, and the
// texts that are fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/l10n/intl/messages_all.h"

namespace vostrel::intl {
namespace {

// Checks the English, Japanese, Russian and Simplified Chinese tables against the catalogue file,
// against one another and against texts written out here. Small helpers turn a language name and a
// key name into a message and throw when either is unknown, so a mistyped row fails its test.
// English is the reference: its message kinds are compared with the file, and the other tables are
// compared with English. The tests read the table instances directly and not through a loaded
// locale, so they need no setup and no order among themselves.
struct Table {
    std::string_view language;
    // Not owned. It points at the table that instance() keeps, so copies of a Table may come and
    // go freely.
    const MessageLookup* lookup;
};

// The order is part of the contract: ArgumentsStandWhereEachLanguagePutsThem pairs entry i with
// column i of its rows. A new language needs a larger array here and another column there.
std::array<Table, 4> tables() {
    return {{{"en", &messages_en::instance()},
             {"ja", &messages_ja::instance()},
             {"ru", &messages_ru::instance()},
             {"zh_CN", &messages_zh_CN::instance()}}};
}

// The loop runs over a temporary array, yet the returned reference stays valid, because it refers
// to the table behind the pointer and not to the Table entry. Names must match exactly: "zh_CN" is
// found, "zh_cn" is not.
const MessageLookup& table(std::string_view language) {
    for (const auto& t : tables()) {
        if (t.language == language) {
            return *t.lookup;
        }
    }
    // Reached only when no entry matched. Throwing ends the calling test, since there is no table
    // a reference could name.
    throw std::invalid_argument("no table");
}

// Unwraps the optional so that tests can index a table in one expression. The exception carries
// the name, which points at the mistyped row.
MessageKey key(std::string_view name) {
    auto found = messageKeyFromName(name);
    if (!found) {
        throw std::invalid_argument("no key " + std::string(name));
    }
    return *found;
}

// For messages of kind text only: format() without an argument throws MessageArgumentError for a
// message that needs one.
std::string text(std::string_view language, std::string_view name) {
    return table(language)[key(name)].format();
}

// Counts matches that do not overlap, because each search resumes behind the previous match: "aa"
// occurs twice in "aaaa". The part must not be empty, or the search would resume at the same place
// and never end.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != text.npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(MessageCatalogue, TheTablesHoldEveryKeyOfTheCatalogueFile) {
    const char* root = std::getenv("VOSTREL_SOURCE_DIR");
    // A missing variable fails the test instead of skipping it; the assertion also has to come
    // before the pointer is made into a string.
    ASSERT_NE(root, nullptr);
    std::ifstream file(std::string(root) + "/app/l10n/intl/messages.json");
    ASSERT_TRUE(file.is_open());
    const nlohmann::ordered_json catalogue = nlohmann::ordered_json::parse(file);
    std::vector<std::string> inFile;
    for (const auto& [name, message] : catalogue.items()) {
        inFile.push_back(name);
        const std::optional<MessageKey> found = messageKeyFromName(name);
        // Has to stop the test here, since the next line dereferences the optional.
        ASSERT_TRUE(found.has_value()) << name;
        // Only English is compared with the file. The next test carries the result over to the
        // other languages by comparing their kinds with English.
        const MessageKind kind = table("en")[*found].kind;
        const std::string written = message.at("kind").get<std::string>();
        EXPECT_EQ(written, kind == MessageKind::text       ? "text"
                           : kind == MessageKind::argument ? "argument"
                                                           : "plural")
            << name;
    }
    // The file may list its keys in any order, while kMessageKeyNames is ascending, so the names
    // are sorted before the two are compared.
    std::sort(inFile.begin(), inFile.end());
    // Covers the other direction too: a key that the tables have but the file lacks makes the
    // lists differ, which the loop above can't notice.
    EXPECT_EQ(inFile, std::vector<std::string>(kMessageKeyNames.begin(), kMessageKeyNames.end()));
}

TEST(MessageCatalogue, AllTablesHoldTheSameKeysInAscendingOrderWithTheSameKinds) {
    // Strictly less, so a duplicate name fails as well as a misplaced one.
    for (std::size_t i = 1; i < kMessageKeyNames.size(); ++i) {
        EXPECT_LT(kMessageKeyNames[i - 1], kMessageKeyNames[i]);
    }
    // These compare the enum values and not the names: a key whose name begins a longer name comes
    // before it in the enum as well.
    EXPECT_LT(messageKeyFromName("action"), messageKeyFromName("action_mode"));
    EXPECT_LT(messageKeyFromName("accountBiometricEnable"),
              messageKeyFromName("accountBiometricEnableReason"));

    const auto& english = table("en");
    std::size_t arguments = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
        // Each kind is tallied separately; whatever is neither argument nor plural is a plain
        // text.
        arguments += english.messages[i].kind == MessageKind::argument ? 1 : 0;
        counted += english.messages[i].kind == MessageKind::plural ? 1 : 0;
    }
    // Fixed totals, so a message that changes its kind in all the tables at once is still noticed.
    // Adding a message with an argument or a count means raising the number here.
    EXPECT_EQ(arguments, 19u);
    EXPECT_EQ(counted, 6u);
    for (const auto& [language, lookup] : tables()) {
        SCOPED_TRACE(language);
        EXPECT_EQ(lookup->localeName, language);
        // Must hold before the loop below, which indexes the table up to kMessageKeyCount.
        ASSERT_EQ(lookup->messages.size(), kMessageKeyCount);
        for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
            SCOPED_TRACE(kMessageKeyNames[i]);
            // If the kinds differed, the same call would work in one language and throw in
            // another, because format() refuses a message whose kind doesn't fit its arguments.
            EXPECT_EQ(lookup->messages[i].kind, english.messages[i].kind);
        }
    }
}

TEST(MessageCatalogue, EveryTextIsWrittenAndEveryArgumentAppearsExactlyOnce) {
    // A control character serves as the argument because ordinary wording doesn't contain it. A
    // letter could also occur in the text itself and spoil the count.
    constexpr std::string_view kArgument = "\x01";
    for (const auto& [language, lookup] : tables()) {
        SCOPED_TRACE(language);
        for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
            SCOPED_TRACE(kMessageKeyNames[i]);
            const Message& message = lookup->messages[i];
            if (message.kind == MessageKind::plural) {
                // Every form a count can pick holds the count once, beside words.
                for (const std::int64_t count : {0, 1, 2, 5, 21}) {
                    // The five counts reach the different forms: in Russian 1 and 21 take one, 2
                    // takes few, 0 and 5 take many; in English 1 takes one and the rest take
                    // other.
                    const std::string shown = message.formatCount(count);
                    EXPECT_EQ(occurrences(shown, "{0}"), 0u);
                    EXPECT_EQ(occurrences(shown, std::to_string(count)), 1u) << shown;
                    EXPECT_NE(shown, std::to_string(count));
                }
                continue;
            }
            // The call has to follow the kind, since a text given an argument and an argument
            // message given none both throw.
            std::string shown =
                message.kind == MessageKind::text ? message.format() : message.format(kArgument);
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(occurrences(shown, "{0}"), 0u);
            // Zero in an argument message would mean the argument is lost, two that it is
            // repeated. A plain text must not contain the marker at all.
            EXPECT_EQ(occurrences(shown, kArgument), message.kind == MessageKind::text ? 0u : 1u);
            if (message.kind == MessageKind::argument) {
                EXPECT_NE(shown, kArgument) << "a message of the argument alone";
            }
        }
    }
}

TEST(MessageCatalogue, TranslationsAreWrittenNotCopied) {
    // The only texts a translation shares with English are the ones left untranslated on purpose
    // (Japanese and Chinese write the byte units and milliseconds as English does).
    const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> untranslated = {
        {"ja",
         {"action_tun", "delayMilliseconds", "ok", "presetVostrel", "subscription", "tun", "unitB",
          "unitGB", "unitKB", "unitMB", "unitTB", "url"}},
        {"ru", {"action_tun", "menu", "ok", "subscription", "tun", "url"}},
        {"zh_CN",
         {"delayMilliseconds", "ok", "presetVostrel", "subscription", "unitB", "unitGB", "unitKB",
          "unitMB", "unitTB", "url"}},
    };
    // English has no entry in the list above, as it would match itself in every key.
    const auto& english = table("en");
    for (const auto& [language, expected] : untranslated) {
        SCOPED_TRACE(language);
        // Filled in key order and compared as a whole, so the lists above must be in key order
        // too. A text that gets translated later has to leave its list, just as a new shared one
        // has to join it.
        std::vector<std::string_view> same;
        const auto& translated = table(language);
        for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
            if (english.messages[i].kind == MessageKind::plural) {
                // Counted messages are compared as they read for 5, for example "5 секунд" against
                // "5 Seconds", since their wording depends on the count.
                if (translated.messages[i].formatCount(5) == english.messages[i].formatCount(5)) {
                    same.push_back(kMessageKeyNames[i]);
                }
                continue;
            }
            // Both pieces around the argument must be equal for a message to count as shared; a
            // translation that differs on one side only is a translation.
            if (translated.messages[i].before == english.messages[i].before &&
                translated.messages[i].after == english.messages[i].after) {
                same.push_back(kMessageKeyNames[i]);
            }
            // Catches a key name left standing where its text belongs. The comparison is exact, so
            // the text TUN under the key tun passes. Counted messages have already left the loop
            // by now.
            EXPECT_NE(translated.messages[i].before, kMessageKeyNames[i]);
        }
        EXPECT_EQ(same, expected);
    }
}

TEST(MessageCatalogue, ArgumentsStandWhereEachLanguagePutsThem) {
    struct Row {
        std::string_view key;
        // The whole text expected when the argument is the letter X; column i belongs to entry i
        // of tables().
        std::array<std::string_view, 4> withArgumentX;  // en, ja, ru, zh_CN
    };
    const std::vector<Row> rows = {
        {"accountErrorRateLimited",
         {"Too many attempts, wait X", "リクエストが多すぎます。Xお待ちください",
          "Слишком часто, подождите X", "操作过于频繁，请等待 X"}},
        {"accountWaitHours", {"X h", "X 時間", "X ч", "X 小时"}},
        {"accountWaitMinutes", {"X min", "X 分", "X мин", "X 分钟"}},
        {"accountWaitSeconds", {"X s", "X 秒", "X с", "X 秒"}},
        {"addNamedSubscription", {"Add X", "X を追加", "Добавить X", "添加 X"}},
        {"deleteMultipTip",
         {"Are you sure you want to delete the selected X?",
          "選択されたXを削除してもよろしいですか？", "Вы уверены, что хотите удалить выбранные X?",
          "确定删除选中的X吗？"}},
        {"deleteTip",
         {"Are you sure you want to delete the current X?", "現在のXを削除してもよろしいですか？",
          "Вы уверены, что хотите удалить текущий X?", "确定删除当前X吗？"}},
        {"devDiagnosticsWritten", {"Diagnostics: X", "診断: X", "Диагностика: X", "诊断：X"}},
        {"emptyTip",
         {"X cannot be empty", "Xは空欄にできません", "X не может быть пустым", "X不能为空"}},
        {"existsTip",
         {"Current X already exists", "現在のXは既に存在しています", "Текущий X уже существует",
          "X当前已存在"}},
        {"nullTip", {"No X at the moment", "現在Xはありません", "Сейчас X нет", "暂无X"}},
        {"numberTip",
         {"X must be a number", "Xは数字でなければなりません", "X должно быть числом",
          "X必须为数字"}},
        {"portTip",
         {"X must be between 1024 and 49151", "X は 1024 から 49151 の間でなければなりません",
          "X должен быть числом от 1024 до 49151", "X 必须在 1024 到 49151 之间"}},
        {"selectedCountTitle",
         {"X items have been selected", "X 項目が選択されています", "Выбрано X элементов",
          "已选择 X 项"}},
        {"subscriptionExpiresInDays",
         {"Your subscription expires in X day(s)", "サブスクリプションはX日後に期限切れになります",
          "Ваша подписка истекает через X дн.", "您的订阅将在X天后到期"}},
        {"urlTip",
         {"X must be a url", "XはURLである必要があります", "X должен быть URL", "X必须为URL"}},
        {"validUntil", {"until X", "Xまで", "до X", "至 X"}},
    };
    // Keeps a row from dropping out unnoticed. The English table is counted above with 19 argument
    // messages, and 17 of them have a row here.
    ASSERT_EQ(rows.size(), 17u);
    // Kept in a local array because the loop needs the tables by position, to match the columns.
    const auto all = tables();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        for (std::size_t i = 0; i < 4; ++i) {
            const auto& [language, lookup] = all[i];
            SCOPED_TRACE(language);
            // The position of the argument is what differs: for validUntil, English gives "until
            // X" and Japanese "Xまで".
            EXPECT_EQ((*lookup)[key(row.key)].format("X"), row.withArgumentX[i]);
        }
    }
}

TEST(MessageCatalogue, RowsShownOnEveryRunReadAsFixed) {
    struct Row {
        std::string_view key;
        // Only keys of kind text belong in these rows, because text() formats without an argument.
        std::array<std::string_view, 4> texts;  // en, ja, ru, zh_CN
    };
    const std::vector<Row> rows = {
        {"start", {"Start", "開始", "Старт", "启动"}},
        {"stop", {"Stop", "停止", "Стоп", "暂停"}},
        {"show", {"Show", "表示", "Показать", "显示"}},
        {"exit", {"Exit", "終了", "Выход", "退出"}},
        {"autoLaunch", {"Auto launch", "自動起動", "Автозапуск приложения", "自启动"}},
        {"cabinet", {"Cabinet", "マイページ", "Кабинет", "个人中心"}},
        {"dashboard", {"Dashboard", "ダッシュボード", "Главная", "仪表盘"}},
        {"tools", {"Settings", "設定", "Настройки", "设置"}},
        {"en", {"English", "英語", "Английский", "英语"}},
        {"ja", {"Japanese", "日本語", "Японский", "日语"}},
        {"ru", {"Russian", "ロシア語", "Русский", "俄语"}},
        {"zh_CN", {"Simplified Chinese", "簡体字中国語", "Упрощенный китайский", "中文简体"}},
        {"language", {"Language", "言語", "Язык", "语言"}},
        {"defaultText", {"Default", "デフォルト", "По умолчанию", "默认"}},
        {"errorTitle", {"Error", "エラー", "Ошибка", "错误"}},
        {"genericErrorMessage",
         {"Something went wrong. Please try again.", "問題が発生しました。もう一度お試しください。",
          "Что-то пошло не так. Попробуйте ещё раз.", "出了点问题，请重试。"}},
        {"copyLogs", {"Copy logs", "ログをコピー", "Скопировать логи", "复制日志"}},
        {"logsCopied", {"Logs copied", "ログをコピーしました", "Логи скопированы", "日志已复制"}},
        {"ok", {"OK", "OK", "OK", "OK"}},
        {"cancel", {"Cancel", "キャンセル", "Отмена", "取消"}},
        {"confirm", {"Confirm", "確認", "Подтвердить", "确定"}},
        {"tip", {"tip", "ヒント", "Подсказка", "提示"}},
        {"running", {"Running", "実行中", "Запущено", "运行中"}},
        {"stopped", {"Stopped", "停止中", "Остановлено", "已停止"}},
        {"just", {"Just", "たった今", "Только что", "刚刚"}},
        {"ago", {" Ago", "前", " назад", "前"}},
        {"minutes", {"Minutes", "分", "Минут", "分钟"}},
        {"hours", {"Hours", "時間", "Часов", "小时"}},
        {"days", {"days", "日", "дней", "天"}},
        {"months", {"Months", "月", "Месяцев", "月"}},
        {"years", {"Years", "年", "Лет", "年"}},
        // Count words, untranslated words and texts other parts quote.
        {"day", {"day", "日", "день", "天"}},
        {"daysGenitive", {"days", "日", "дня", "天"}},
        {"hour", {"hour", "時間", "час", "小时"}},
        {"hoursPlural", {"hours", "時間", "часа", "小时"}},
        {"hoursGenitive", {"hours", "時間", "часов", "小时"}},
        {"remainingSingular", {"Remaining", "残り", "Остался", "剩余"}},
        {"remainingPlural", {"Remaining", "残り", "Осталось", "剩余"}},
        {"subscription", {"VOSTREL", "VOSTREL", "VOSTREL", "VOSTREL"}},
        {"url", {"URL", "URL", "URL", "URL"}},
        {"tun", {"TUN", "TUN", "TUN", "虚拟网卡"}},
        {"menu", {"MENU", "メニュー", "MENU", "菜单"}},
        {"presetVostrel", {"Vostrel", "Vostrel", "Вострел", "Vostrel"}},
        {"presetEmerald", {"Pum", "パム", "Изумруд", "翡翠"}},
        {"smartAuto", {"Auto", "自動", "Авто", "自动"}},
        {"externalControllerDesc",
         {"Once enabled, the VPN core can be controlled on port 9090",
          "有効化するとvostrelをポート9090で制御可能",
          "Если включено, ядром VPN можно управлять через порт 9090",
          "开启后将可以通过9090端口控制vostrel"}},
    };
    // Has to follow the column order of the rows. The tables are looked up by name here, so the
    // order of tables() doesn't matter to this test.
    constexpr std::array<std::string_view, 4> kLanguages = {"en", "ja", "ru", "zh_CN"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(kLanguages[i]);
            // Spaces and case count: " Ago" and " назад" begin with a space while "前" doesn't, and
            // "tip" is lower case.
            EXPECT_EQ(text(kLanguages[i], row.key), row.texts[i]);
        }
    }
}

TEST(MessageCatalogue, TextsKeepTheirOddForms) {
    for (std::string_view language : {"en", "ja", "ru", "zh_CN"}) {
        SCOPED_TRACE(language);
        // Exactly one line break, so the message shows as two lines in each language.
        EXPECT_EQ(occurrences(text(language, "hwidRecovered"), "\n"), 1u);
        // These sentences keep the name in Latin letters in Russian too, although the text of
        // presetVostrel there is "Вострел".
        EXPECT_NE(text(language, "desc").find("Vostrel"), std::string::npos);
        EXPECT_NE(text(language, "vpnDisclosureBody").find("Vostrel"), std::string::npos);
        EXPECT_NE(text(language, "devAdbRemoteReplies").find("vostrel-dbg"), std::string::npos);
    }
    EXPECT_EQ(text("en", "hwidRecovered"), "Device registered\nSubscription updated");
    // The ellipsis is the single character and not three dots, here and in the link hint below,
    // whose dash is a long one.
    EXPECT_EQ(text("en", "startingVpnCore"), "Starting VPN core…");
    EXPECT_EQ(text("en", "importFromUrlHint"), "https://… — your provider's subscription link");
    // The argument may itself be a catalogue text. It goes in as it is, so "Mixed Port" keeps its
    // capitals.
    EXPECT_EQ(table("en")[key("portTip")].format(text("en", "mixedPort")),
              "Mixed Port must be between 1024 and 49151");
}

TEST(MessageCatalogue, AMessageAskedWithTheWrongArgumentsRefuses) {
    // Both directions are refused: portTip lacks its argument here, and tools is given one it has
    // no place for on the next line.
    EXPECT_THROW(table("ru")[key("portTip")].format(), MessageArgumentError);
    EXPECT_THROW(table("ru")[key("tools")].format("x"), MessageArgumentError);
}

TEST(MessageCatalogue, TheArgumentIsCopiedAsGiven) {
    const Message& message = table("en")[key("validUntil")];
    // The argument isn't scanned for placeholders, so a "{0}" inside it comes out unchanged.
    EXPECT_EQ(message.format("{0}"), "until {0}");
    // An empty argument is accepted, and the space before it stays.
    EXPECT_EQ(message.format(""), "until ");
    std::string longArgument(8192, 'x');
    // Makes an argument of 8197 characters, 8192 plus 5, ending in marks that a formatter might
    // interpret. It must come out whole and unchanged.
    longArgument += "{0}%s";
    EXPECT_EQ(message.format(longArgument), "until " + longArgument);
}

TEST(MessageCatalogue, KeyNamesMapToKeys) {
    EXPECT_EQ(messageKeyFromName("about"), MessageKey::about);
    EXPECT_EQ(messageKeyFromName("zh_CN"), MessageKey::zh_CN);
    // delete is a C++ keyword, so the enumerator has an underscore that the key name lacks. That
    // is why "delete_" is among the missing names below.
    EXPECT_EQ(messageKeyFromName("delete"), MessageKey::delete_);
    // Names match whole and by case: "About" and "zh_cn" differ only in case, and "aboutx" goes
    // one letter beyond a key.
    for (std::string_view missing : {"", "About", "zh_cn", "aboutx", "zzz", "delete_"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(messageKeyFromName(missing));
    }
}

TEST(MessageCatalogue, ATableIsBuiltOnceAndKept) {
    // Compares addresses, so a table rebuilt for each call would fail even with equal texts.
    EXPECT_EQ(&messages_ru::instance(), &messages_ru::instance());
    // This is a local object beside the kept instance, and it must answer with the same locale
    // name and texts.
    MessageLookup built = messages_ja::_notInlinedMessages();
    EXPECT_EQ(built.localeName, "ja");
    EXPECT_EQ(built[MessageKey::tools].format(), "設定");
}

}  // namespace
}  // namespace vostrel::intl
