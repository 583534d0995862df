// gtest_six_standins.cpp - the suite's six scenarios as GoogleTest tests, run one after another: the
// sequential baseline of `hardware_e2e --ignored`.
#include <gtest/gtest.h>

#include "tests/hardware_e2e.h"

TEST(Hardware, generated_compute_exchange_graph_runs_end_to_end) {
  suite::generated_compute_exchange_graph_runs_end_to_end();
}
TEST(Hardware, generated_host_exchange_graph_runs_end_to_end) {
  suite::generated_host_exchange_graph_runs_end_to_end();
}
TEST(Hardware, generated_multi_epoch_host_exchange_runs_end_to_end) {
  suite::generated_multi_epoch_host_exchange_runs_end_to_end();
}
TEST(Hardware, generated_remote_tile_d2h_runs_end_to_end) {
  suite::generated_remote_tile_d2h_runs_end_to_end();
}
TEST(Hardware, generated_remote_tile_h2d_and_d2h_run_end_to_end) {
  suite::generated_remote_tile_h2d_and_d2h_run_end_to_end();
}
TEST(Hardware, randomized_exchange_graphs_run_end_to_end) {
  suite::randomized_exchange_graphs_run_end_to_end();
}
