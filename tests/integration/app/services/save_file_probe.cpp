// A process that saves one profile over and over, so a test can kill it at any moment of a save:
// save_file_probe <profiles dir> <profile id> <file with text A> <file with text B>. It saves A
// and B in turn and prints "saved" after each completed save.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/services/profile_extension.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/profile_fakes.h"

int main(int argc, char** argv) {
    using namespace vostrel;
    if (argc != 5) {
        std::fprintf(stderr, "usage: save_file_probe <dir> <id> <text A> <text B>\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        std::ifstream in(argv[3 + i], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        texts[i] = text.str();
    }
    test_support::FakeProfileCore core;
    ProfileExtension::Operations::Deps deps;
    deps.core = &core;
    deps.profilePath = [dir](std::string id) {
        return async::Future<std::string>::ready(dir + "/" + id + ".yaml");
    };
    ProfileExtension::Operations extension(std::move(deps));
    Profile profile;
    profile.id = argv[2];
    for (std::size_t round = 0;; ++round) {
        auto saved = extension.saveFile(profile, texts[round % 2]);
        async::runUntilCompleted(saved, std::chrono::seconds(60));
        if (saved.hasError()) {
            std::fprintf(stderr, "save failed\n");
            return 1;
        }
        core.validated.clear();
        std::printf("saved\n");
        std::fflush(stdout);
    }
}
