#pragma once
// The process-wide message lookup: the default locale name and the registry of message tables by
// locale name, with the matching rules between a locale name and the names that are known.
//
// At process start the default locale name is unset and there is no registry; every lookup then
// answers its default text. The registry appears with the first registration and lives until the
// process ends; registrations accumulate and are never removed.
// Threading: main thread only (the state is plain globals without locks).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::intl {

class MessageLookup;

// "zh-cn" -> "zh_CN", "ja_jp" -> "ja_JP": the part before the separator ("-" or "_" at index 2,
// else at index 3) and the part after it joined by "_", the latter upper-cased when shorter than
// four characters. A name of four characters or fewer, or without such a separator, is its own
// canonical form ("zh_Hans_CN" stays as it is).
std::string canonicalizedLocale(std::string_view name);

// The first known name among: `name`; its canonical form; its language part (lower-cased); the
// deprecated twin of the name, of its language part and of its canonical form ("iw"/"he",
// "fil"/"tl", "id"/"in", "no"/"nb"). None when nothing is known.
std::optional<std::string> verifiedLocale(std::string_view name,
                                          const std::function<bool(std::string_view)>& known);

// The default locale name. Asked while unset, it becomes "en_US".
std::string defaultLocale();
void setDefaultLocale(std::string name);

// Registers `catalogue` under `name` and under its canonical form; a name already registered
// keeps its table. Creates the registry on first use.
void addLocale(std::string_view name, const MessageLookup& catalogue);
// Whether any table has ever been registered.
bool hasRegistry();
// The table that the default locale name matches among the registered names, or null (also
// while there is no registry). The last name matched and its result are remembered until the
// next registration.
const MessageLookup* catalogueForDefaultLocale();

// Back to the state at process start (no registry, default locale unset). For tests only.
void resetForTests();

}  // namespace vostrel::intl
