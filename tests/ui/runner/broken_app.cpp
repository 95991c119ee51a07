// A library in the place of the application library that exports no entry function.

extern "C" __attribute__((visibility("default"))) int vostrel_app_start(int argc) {
    return argc;
}
