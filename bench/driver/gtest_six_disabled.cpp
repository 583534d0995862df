// gtest_six_disabled.cpp - six disabled tests: what a GoogleTest binary costs when it runs nothing.
#include <gtest/gtest.h>

TEST(Hardware, DISABLED_generated_compute_exchange_graph_runs_end_to_end) {}
TEST(Hardware, DISABLED_generated_host_exchange_graph_runs_end_to_end) {}
TEST(Hardware, DISABLED_generated_multi_epoch_host_exchange_runs_end_to_end) {}
TEST(Hardware, DISABLED_generated_remote_tile_d2h_runs_end_to_end) {}
TEST(Hardware, DISABLED_generated_remote_tile_h2d_and_d2h_run_end_to_end) {}
TEST(Hardware, DISABLED_randomized_exchange_graphs_run_end_to_end) {}
