// The access filter's decision per request, read off the route table,
// beside the decision the filter made from its own exempt list and substring
// tests before (support/access_reference.h), in one run, on the same paths:
// every row's full path (what almost every request is) and paths that name no
// row.
//   bench_decide_bench [rounds] [passes per round]
// Prints, per kind of path, the nanoseconds per decision of both at the
// median of the rounds, their ratio and the heap allocations per decision of
// both. The claims: table/reference <= 1.0 for the rows, and 0 allocations
// for both kinds; a path that names no row pays the one lookup and then the
// same substring tests as before, so it may cost a little more.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "internal/controller/router/access_filter.h"
#include "internal/controller/router/route_table.h"
#include "support/access_reference.h"

namespace {

std::atomic<long long> allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace kelmoadmin;
using controller::router::Access;

namespace {

struct Figure {
  double ns = 0;
  double allocs = 0;
};

// One round: every path `passes` times; the decisions are summed so the
// loop cannot be dropped.
template <class Decide>
Figure Round(const std::vector<std::string>& paths, int passes, Decide decide, long long* sink) {
  const long long before = allocations.load();
  const auto start = std::chrono::steady_clock::now();
  long long sum = 0;
  for (int i = 0; i < passes; ++i)
    for (const std::string& p : paths) sum += static_cast<int>(decide(p));
  const auto took = std::chrono::steady_clock::now() - start;
  *sink += sum;
  const double n = static_cast<double>(paths.size()) * passes;
  return Figure{std::chrono::duration<double, std::nano>(took).count() / n, (allocations.load() - before) / n};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 2000;
  std::vector<std::string> rows;
  for (const auto& r : controller::router::RouteTable()) rows.push_back(controller::router::FullPath(r));
  std::vector<std::string> unknown;
  for (const std::string& p : rows) unknown.push_back(p + "/x");
  // Built before the clock runs, as the service builds them before it serves.
  (void)controller::router::Decide("/");
  (void)testsupport::ReferenceDecide("/");

  long long sink = 0;
  for (const auto& [kind, paths] : {std::pair{"rows", &rows}, std::pair{"unknown", &unknown}}) {
    std::vector<double> table_ns, reference_ns;
    Figure table{}, reference{};
    for (int r = 0; r < rounds; ++r) {
      // Alternated, so a slower stretch of the machine falls on both.
      reference = Round(
          *paths, passes, [](const std::string& p) { return testsupport::ReferenceDecide(p); }, &sink);
      table = Round(
          *paths, passes, [](const std::string& p) { return controller::router::Decide(p); }, &sink);
      reference_ns.push_back(reference.ns);
      table_ns.push_back(table.ns);
    }
    const double t = Median(table_ns), ref = Median(reference_ns);
    std::printf("%-8s paths %4zu  table %6.1f ns  reference %6.1f ns  table/reference %.2f  allocs %.2f / %.2f\n", kind,
                paths->size(), t, ref, t / ref, table.allocs, reference.allocs);
  }
  return sink == 42 ? 1 : 0;
}
