#!/usr/bin/env bash
# scripts/check-layers passes a clean tree and fails each tree that crosses a boundary, naming
# the file. Usage: check_layers_test.sh <source root>
set -uo pipefail
src=$1
check=$src/scripts/check-layers
fixtures=$src/tests/fixtures/layers
status=0

if ! out=$("$check" "$fixtures/clean" 2>&1); then
  echo "FAIL clean: $out"
  status=1
fi
for row in screen_includes_core_bridge:app/pages/home_page.cpp \
           screen_includes_request_helpers:app/views/add_profile_view.cpp \
           screen_includes_global_state:app/widgets/list_view.cpp \
           screen_includes_environment:app/pages/home_page.cpp \
           screen_includes_other_screen:app/pages/home/gtk/home_page.cpp \
           control_includes_gtk:app/state/global_state.cpp \
           service_includes_controller:app/services/profile_service.cpp \
           benchmark_includes_tests:bench/connect/connect_bench.cpp \
           test_folder_not_mirrored:tests/unit/pages \
           test_outside_a_folder:tests/ui/home_page_ui_test.cpp \
           port_includes_bridge:app/ports/core_api.h \
           includes_run_back_up:app/models/profile.cpp \
           includes_run_back_up:app/state/global_state.cpp; do
  tree=${row%%:*}
  file=${row#*:}
  out=$("$check" "$fixtures/$tree" 2>&1)
  rc=$?
  if [ "$rc" -ne 1 ] || [[ "$out" != *"$file:"* ]]; then
    echo "FAIL $tree: rc=$rc, output: $out"
    status=1
  fi
done
exit $status
