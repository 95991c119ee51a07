// A second client process in miniature: takes the single-instance lock under the home directory
// given as its first argument and prints "held" or "refused". With "hold" as second argument it
// keeps the lock until its standard input closes. Log lines go to standard error.

#include <cstdio>
#include <iostream>
#include <string>

#include "app/common/app_path.h"
#include "app/common/file_logger.h"
#include "app/common/print.h"
#include "app/common/single_instance_lock.h"
#include "platform/async/test_loop.h"

int main(int argc, char** argv) {
    using namespace vostrel;
    if (argc < 2) {
        std::cerr << "usage: lock_probe <home> [hold]\n";
        return 2;
    }
    AppPath paths(async::Future<std::string>::ready(argv[1]),
                  async::Future<std::string>::ready(std::string()), "/proc/self/exe");
    FileLogger files(
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        async::currentClock());
    CommonPrint print(files, [](std::string_view line) { std::cerr << line << '\n'; });
    SingleInstanceLock lock(paths, print);
    auto acquired = lock.acquire();
    async::runUntilCompleted(acquired);
    bool held = acquired.value();
    std::cout << (held ? "held" : "refused") << std::endl;
    if (held && argc > 2 && std::string(argv[2]) == "hold") {
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
    }
    return 0;
}
