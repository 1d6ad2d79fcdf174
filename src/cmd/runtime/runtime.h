// The owner of the process's life: start-up brings the parts of the process
// up one after the other, and the stop takes down what came up, the last
// part first, so nothing is left running on what an earlier part owned.
//
//   int status = cmd::Runtime()
//                    .Then([&] { return OpenStore(); }, [&] { CloseStore(); })
//                    .Then([&] { return Serve(); })  // returns once told to stop
//                    .Run();
#pragma once

#include <functional>
#include <vector>

namespace kelmoadmin::cmd {

class Runtime {
 public:
  // Brings a part up: 0 once it is up (or, for the last part, once it has
  // served and stopped), else the exit status that ends start-up.
  using Start = std::function<int()>;
  // Takes a part down; called only for a part that came up.
  using Stop = std::function<void()>;

  // Adds the next part; a part without a stop has nothing to take down.
  Runtime& Then(Start start, Stop stop = nullptr);

  // Starts the parts in the order they were added until one fails or all
  // have returned, then stops every part that came up, the last first (a
  // part whose start failed is not stopped). The failed part's status, or 0.
  int Run();

 private:
  struct Part {
    Start start;
    Stop stop;
  };
  std::vector<Part> parts_;
};

}  // namespace kelmoadmin::cmd
