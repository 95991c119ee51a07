/*
 * Turns a raw error text into a short sentence for the user in one of four languages. mapError
 * tries the rule table from top to bottom, then a pattern for an HTTP status code, and gives
 * nothing when neither matches. The language is looked up for each sentence through the function
 * given to setLocaleSource, with English as the default. The compiled patterns and that function
 * live in local statics, so they last for the whole run and are shared by all callers.
 */
#include "app/common/error_mapper.h"

#include <glib.h>

#include <array>
#include <memory>
#include <vector>

namespace vostrel {

namespace {

// One rule: a pattern and its sentence in English, Russian, Japanese and simplified Chinese.
struct ErrorPattern {
    // A regular expression in GLib syntax, searched without letter case anywhere in the text. A
    // dot does not match a line feed, so "dns.*fail" needs both words on one line. A new pattern
    // must be valid, as compile reports an error only through an empty pointer.
    const char* pattern;
    const char* en;
    const char* ru;
    const char* ja;
    const char* zh;
};

// These four sentences are shared by the two YAML rules, which give the user the same advice.
constexpr const char* kProviderUnsupportedEn =
    "Your provider does not support this app. Contact your provider or use a different "
    "subscription link.";
constexpr const char* kProviderUnsupportedRu =
    "Ваш провайдер не поддерживает это приложение. Обратитесь к провайдеру или используйте "
    "другую ссылку на подписку.";
constexpr const char* kProviderUnsupportedJa =
    "ご利用のプロバイダーはこのアプリに対応していません。プロバイダーに問い合わせるか、別のサブ"
    "スクリプションリンクを使用してください。";
constexpr const char* kProviderUnsupportedZh =
    "您的服务商不支持此应用。请联系服务商或使用其他订阅链接。";

// In matching order; the first rule found anywhere in the text decides.
constexpr std::array<ErrorPattern, 26> _patterns = {{
    {"activeInAnotherSession", "Vostrel is already active in another Windows session.",
     "Vostrel уже активен в другой сессии Windows.",
     "Vostrelは別のWindowsセッションで既に実行中です。", "Vostrel 已在另一个 Windows 会话中运行。"},
    {"TUN listener start timed out",
     "The VPN interface is taking longer than usual. Wait a moment and try again.",
     "VPN-интерфейс поднимается дольше обычного. Подождите и попробуйте ещё раз.",
     "VPNインターフェースの起動に時間がかかっています。しばらく待ってから再試行してください。",
     "VPN 接口启动时间比平时长。请稍候再试。"},
    {"core did not answer|core call timed out", "VPN core is not responding. Restart the app.",
     "VPN-ядро не отвечает. Перезапустите приложение.",
     "VPNコアが応答しません。アプリを再起動してください。", "VPN 核心无响应。请重启应用。"},
    {"network is unreachable|no route to host",
     "No internet connection. Check your Wi-Fi or mobile network.",
     "Нет подключения к интернету. Проверьте Wi-Fi или мобильную сеть.",
     "インターネットに接続されていません。Wi-Fiまたはモバイルネットワークを確認してください。",
     "无网络连接。请检查 Wi-Fi 或移动网络。"},
    {"all DNS request failed|no such host|dns.*fail",
     "Cannot find server. Check your internet connection.",
     "Не удаётся найти сервер. Проверьте подключение к интернету.",
     "サーバーが見つかりません。インターネット接続を確認してください。",
     "找不到服务器。请检查网络连接。"},
    {"i/o timeout|context deadline exceeded|connection timed out",
     "Server is not responding. Try a different server or wait.",
     "Сервер не отвечает. Попробуйте другой сервер или подождите.",
     "サーバーが応答しません。別のサーバーを試すか、しばらくお待ちください。",
     "服务器无响应。请尝试其他服务器或稍候。"},
    {"connection timeout|receive timeout|send timeout|connectionTimeout|receiveTimeout|"
     "sendTimeout|TimeoutException",
     "Server is not responding. Check your internet connection and try again.",
     "Сервер не отвечает. Проверьте подключение к интернету и попробуйте ещё раз.",
     "サーバーが応答しません。インターネット接続を確認して再試行してください。",
     "服务器无响应。请检查网络连接后重试。"},
    {"connection refused", "Server refused the connection. Try a different server.",
     "Сервер отклонил подключение. Попробуйте другой сервер.",
     "サーバーが接続を拒否しました。別のサーバーを試してください。",
     "服务器拒绝了连接。请尝试其他服务器。"},
    {"connection reset by peer|broken pipe", "Connection was interrupted. Try reconnecting.",
     "Соединение прервано. Попробуйте подключиться ещё раз.",
     "接続が中断されました。再接続してください。", "连接已中断。请重新连接。"},
    {"EOF|unexpected EOF", "Lost connection to server. Try again.",
     "Соединение с сервером потеряно. Попробуйте ещё раз.",
     "サーバーとの接続が切れました。再試行してください。", "与服务器的连接已断开。请重试。"},
    {"bad certificate|badCertificate|certificate verify failed|CERTIFICATE_VERIFY_FAILED|"
     "HandshakeException",
     "Could not verify the server certificate. Check your device date and time or try a "
     "different server.",
     "Не удалось проверить сертификат сервера. Проверьте дату и время на устройстве или "
     "попробуйте другой сервер.",
     "サーバー証明書を検証できません。端末の日付と時刻を確認するか、別のサーバーを試してくださ"
     "い。",
     "无法验证服务器证书。请检查设备的日期和时间，或尝试其他服务器。"},
    {"tls.*handshake|reality.*verif|certificate",
     "Secure connection failed. Update your subscription or try a different server.",
     "Ошибка безопасного соединения. Обновите подписку или попробуйте другой сервер.",
     "安全な接続に失敗しました。サブスクリプションを更新するか、別のサーバーを試してください。",
     "安全连接失败。请更新订阅或尝试其他服务器。"},
    {"proxy.*not found|proxy adapter not found",
     "Server not found in configuration. Update your subscription.",
     "Сервер не найден в конфигурации. Обновите подписку.",
     "設定にサーバーが見つかりません。サブスクリプションを更新してください。",
     "配置中找不到该服务器。请更新订阅。"},
    {"address already in use", "Port is already in use by another app. Restart VPN.",
     "Порт уже занят другим приложением. Перезапустите VPN.",
     "ポートは他のアプリで使用中です。VPNを再起動してください。",
     "端口已被其他应用占用。请重启 VPN。"},
    {"too many open files", "Too many connections. Restart VPN.",
     "Слишком много подключений. Перезапустите VPN.",
     "接続数が多すぎます。VPNを再起動してください。", "连接数过多。请重启 VPN。"},
    {"auth.*fail|authentication.*fail|unauthorized",
     "Authentication failed. Update your subscription.", "Ошибка авторизации. Обновите подписку.",
     "認証に失敗しました。サブスクリプションを更新してください。", "认证失败。请更新订阅。"},
    {"status code of 404|404 Not Found", "Subscription not found. Check the link.",
     "Подписка не найдена. Проверьте ссылку.",
     "サブスクリプションが見つかりません。リンクを確認してください。", "找不到订阅。请检查链接。"},
    {"status code of 403|403 Forbidden", "Access denied. Contact your provider.",
     "Доступ запрещён. Обратитесь к провайдеру.",
     "アクセスが拒否されました。プロバイダーにお問い合わせください。",
     "访问被拒绝。请联系服务商。"},
    {"status code of 50[0-9]|502 Bad Gateway|503 Service Unavailable|500 Internal",
     "Subscription server is temporarily unavailable. Try later.",
     "Сервер подписки временно недоступен. Попробуйте позже.",
     "サブスクリプションサーバーは一時的に利用できません。後でもう一度お試しください。",
     "订阅服务器暂时不可用。请稍后再试。"},
    {R"(yaml:\s*unmarshal errors|cannot unmarshal !!str)", kProviderUnsupportedEn,
     kProviderUnsupportedRu, kProviderUnsupportedJa, kProviderUnsupportedZh},
    {R"(yaml:\s*found character that cannot start any token)", kProviderUnsupportedEn,
     kProviderUnsupportedRu, kProviderUnsupportedJa, kProviderUnsupportedZh},
    {"Subscription too large", "Subscription file is too large — contact your provider.",
     "Подписка слишком большая — обратитесь к провайдеру.",
     "サブスクリプションが大きすぎます。プロバイダーにお問い合わせください。",
     "订阅文件过大，请联系服务商。"},
    {"Redirect detected, but no location",
     "Subscription server returned an invalid response. Try later.",
     "Сервер подписки вернул некорректный ответ. Попробуйте позже.",
     "サブスクリプションサーバーが不正な応答を返しました。後でもう一度お試しください。",
     "订阅服务器返回了无效响应。请稍后再试。"},
    {"HttpClientError.*connection error|SocketException|Failed host lookup|connectionError",
     "No internet connection. Check your connection and try again.",
     "Нет подключения к интернету. Проверьте соединение и попробуйте ещё раз.",
     "インターネットに接続されていません。接続を確認して再試行してください。",
     "无网络连接。请检查网络后重试。"},
    {"MissingPluginException", "This feature is not available on your platform.",
     "Эта функция недоступна на вашей платформе.",
     "この機能はお使いのプラットフォームでは利用できません。", "此功能在您的平台上不可用。"},
    {"FormatException", "Received an invalid response. Check the link or configuration.",
     "Получен некорректный ответ. Проверьте ссылку или конфигурацию.",
     "不正な応答を受信しました。リンクまたは設定を確認してください。",
     "收到无效响应。请检查链接或配置。"},
}};

// Gives back the single reference that g_regex_new returned; unique_ptr does not call this for a
// null pointer.
struct RegexDeleter {
    void operator()(GRegex* regex) const noexcept { g_regex_unref(regex); }
};
using RegexPtr = std::unique_ptr<GRegex, RegexDeleter>;

// Optimising takes extra time once, which pays off because each compiled pattern is kept and used
// again for every error.
RegexPtr compile(const char* pattern, bool caseless) {
    // Raw bytes: error texts need not be valid UTF-8.
    int flags = G_REGEX_OPTIMIZE | G_REGEX_RAW | (caseless ? G_REGEX_CASELESS : 0);
    return RegexPtr(g_regex_new(pattern, static_cast<GRegexCompileFlags>(flags),
                                static_cast<GRegexMatchFlags>(0), nullptr));
}

// Holds one compiled expression for each table row in the same order, which lets mapError use one
// index for both. The rows are filled from the table itself, so a new rule needs no change here.
struct Compiled {
    Compiled() {
        for (const auto& row : _patterns) {
            rows.push_back(compile(row.pattern, true));
        }
    }
    std::vector<RegexPtr> rows;
    // Unlike the table rows, this one respects letter case. Its only group holds the three digits
    // that mapError puts into the sentence.
    RegexPtr httpStatus = compile(R"(status code of (\d{3}))", false);
};

const Compiled& compiled() {
    // Built when the first error is mapped, not at start-up. The language guarantees that a local
    // static is initialised once, even if several threads arrive here together.
    static const Compiled instance;
    return instance;
}

// The length is passed because a string_view need not end in a zero byte. When `info` is given,
// GLib creates it even without a match, so the caller has to free it either way. It also refers to
// the searched text without copying it, so the text must outlive it.
bool found(const GRegex* regex, std::string_view text, GMatchInfo** info = nullptr) {
    return g_regex_match_full(regex, text.data(), static_cast<gssize>(text.size()), 0,
                              static_cast<GRegexMatchFlags>(0), info, nullptr);
}

// Returns a reference so that setLocaleSource can assign through it. Until then the function is
// empty, which _pick checks before calling it.
ErrorMapper::LocaleSource& localeSource() {
    static ErrorMapper::LocaleSource source;
    return source;
}

std::string pickRow(const ErrorPattern& row) {
    // The order changes here: a row stores Russian before Japanese, while _pick takes Japanese
    // before Russian. All are plain strings, so the compiler would not notice a swap.
    return ErrorMapper::_pick(row.en, row.ja, row.ru, row.zh);
}

}  // namespace

// Replaces any earlier source; an empty function brings back English.
void ErrorMapper::setLocaleSource(LocaleSource source) {
    localeSource() = std::move(source);
}

std::string ErrorMapper::_pick(std::string_view en, std::string_view ja, std::string_view ru,
                               std::string_view zh) {
    // Asked on every call, so a change of language shows in the next sentence. The string needs a
    // name of its own because `tag` below is only a view of it.
    std::string locale = localeSource() ? localeSource()() : std::string();
    std::string_view tag = locale.empty() ? std::string_view("en") : std::string_view(locale);
    // Only the start of the tag counts, so "ru", "ru-RU" and "ru_RU" are alike, and "zh-TW" also
    // gets the simplified Chinese text. The comparison respects letter case, and a tag that fits
    // none of the three gets English.
    if (tag.starts_with("ru")) {
        return std::string(ru);
    }
    if (tag.starts_with("ja")) {
        return std::string(ja);
    }
    if (tag.starts_with("zh")) {
        return std::string(zh);
    }
    return std::string(en);
}

std::optional<std::string> ErrorMapper::mapError(std::string_view raw) {
    const Compiled& regexes = compiled();
    // The first match wins, so the order of the table is part of its meaning. "dns query failed:
    // i/o timeout" fits both the DNS rule and the timeout rule after it, and gets the DNS
    // sentence. Likewise "certificate verify failed" must meet its own rule before the broader
    // "certificate" one. Put a narrow rule above any wider rule that would also match.
    for (std::size_t i = 0; i < _patterns.size(); ++i) {
        if (found(regexes.rows[i].get(), raw)) {
            return pickRow(_patterns[i]);
        }
    }
    GMatchInfo* info = nullptr;
    // Reached only by texts that no rule claimed. "status code of 404" was answered above, while
    // "status code of 429" gets here and becomes "Server returned error 429. Try again later."
    bool status = found(regexes.httpStatus.get(), raw, &info);
    std::optional<std::string> result;
    if (status) {
        // GLib returns a fresh copy that belongs to the caller, so it is moved into a std::string
        // and then released with g_free. It is not null here, because the group takes part in
        // every match.
        gchar* digits = g_match_info_fetch(info, 1);
        std::string n = digits;
        g_free(digits);
        result = _pick("Server returned error " + n + ". Try again later.",
                       "サーバーがエラー" + n + "を返しました。後でもう一度お試しください。",
                       "Сервер вернул ошибку " + n + ". Попробуйте позже.",
                       "服务器返回错误 " + n + "。请稍后再试。");
    }
    // Runs with or without a match, since `info` was created in both cases. The digits were copied
    // out before this point.
    g_match_info_free(info);
    return result;
}

// Calls _pick directly without looking at an error text, so unlike mapError it has a sentence to
// return in every case.
std::string ErrorMapper::vpnStartFailed() {
    return _pick("Failed to start VPN. Another VPN app may be active.",
                 "VPNを起動できませんでした。別のVPNアプリが有効になっている可能性があります。",
                 "Не удалось запустить VPN. Возможно, другое VPN-приложение уже активно.",
                 "无法启动 VPN。可能有其他 VPN 应用正在运行。");
}

}  // namespace vostrel
