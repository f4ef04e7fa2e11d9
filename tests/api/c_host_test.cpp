// Runs the plain C host program (c_host.c) inside the export-level tests.
#include <gtest/gtest.h>

#include <cstddef>

extern "C" int c_host_run(char *report, size_t report_size);

TEST(CHost, WalksContextEntryArraysRequestAndProxy) {
  static char report[8192];
  EXPECT_EQ(c_host_run(report, sizeof report), 0) << report;
}
