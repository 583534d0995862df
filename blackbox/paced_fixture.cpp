// paced_fixture.cpp - a catalogue of twelve tests that take 200 ms each, the fourth failing
// after it printed a progress line with carriage returns: a run to stop at
// chosen moments, to see what its report files hold by then.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "runner/catalogue.h"
#include "runner/driver.h"
#include "runner/runtime/failure.h"

namespace {

runner::BodyResult takes_its_time() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return {};
}

runner::BodyResult fails_after_progress() {
  std::cout << "progress 50%\rprogress 100%\r\ndone ]]> <![CDATA[\n" << std::flush;
  takes_its_time();
  runner::fail("the card did not answer\nsecond line of the failure");
}

}  // namespace

int main(int argc, char** argv) {
  return runner::catalogue_main(argc, argv, [] {
    static runner::TestEntry entries[12];
    static const runner::TestEntry* table[12];
    for (int i = 0; i < 12; ++i) {
      const std::string name = "paced_" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      entries[i] = runner::catalogue_entry(name, "blackbox/paced_fixture.cpp", 1, 1, runner::TestKind::Integration,
                                           runner::TestBody::plain(i == 3 ? fails_after_progress : takes_its_time));
      table[i] = &entries[i];
    }
    return runner::TestCatalogue(table);
  });
}
