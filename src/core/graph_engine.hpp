// The one engine that walks every session graph of the studio (consult
// turns, chapter production, ...). A graph is a constant node table
// (`GraphNodeContract`, one row per node in id order) and a plan: the ordered
// node steps of one run. The engine walks the plan; what a node does and
// where the run goes after it are the graph's own, handed in as hooks.
//
//   std::vector<core::PlanStep> plan = core::plan_from_order(kOrder);
//   core::GraphHooks hooks{.before = ..., .run = ..., .route = ...};
//   core::Result<void> done = core::walk_graph(plan, entry_index, hooks);
//
// A run ends when the plan is used up, when `before` or `route` says stop, or
// at the first error of a hook, which is the walk's result unchanged. The
// engine keeps no state of its own between calls: a resumable graph keeps its
// position in its state document and resumes with a new walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace talmosk::core {

// One constant row of a graph's node table, four one-byte fields.
struct GraphNodeContract {
  std::uint8_t awaits_provider = 0;  // 1 when the run waits for the model at this node
  std::uint8_t kind = 0;             // the graph's own execution-kind code
  std::uint8_t node = 0;             // the node's id: its own position in the table
  std::uint8_t default_next = 0;     // the next node's id; 0 in the terminal row
};

// One step of a run's plan: a node and a mark the graph gives meaning to
// (production marks the steps of a repropose pass).
struct PlanStep {
  std::uint8_t node = 0;
  bool marked = false;
  bool operator==(const PlanStep&) const = default;
};

// Where the run goes after a node.
struct GraphRoute {
  enum class Kind : std::uint8_t { next, go_to, insert, stop };
  Kind kind = Kind::next;
  std::uint8_t target = 0;             // go_to: the node to continue at
  std::vector<PlanStep> inserted = {};  // insert: steps placed right after the current one

  static GraphRoute next() { return {}; }
  static GraphRoute stop() { return {.kind = Kind::stop}; }
  static GraphRoute go_to(std::uint8_t node) { return {.kind = Kind::go_to, .target = node}; }
  static GraphRoute insert(std::vector<PlanStep> steps) { return {.kind = Kind::insert, .inserted = std::move(steps)}; }
};

struct GraphHooks {
  // Before a step runs: false ends the run without running it. Absent: always run.
  std::function<Result<bool>(const PlanStep& step)> before = {};
  // Runs the step's node.
  std::function<Result<void>(const PlanStep& step)> run = {};
  // After the node ran: where the run goes. Absent: the next step.
  std::function<Result<GraphRoute>(const PlanStep& step, std::span<const PlanStep> plan)> route = {};
};

// The plan of a node order, every step unmarked.
std::vector<PlanStep> plan_from_order(std::span<const std::uint8_t> order);

// The position of `node` in the plan: the first at or after `from`, else the
// first from the start; the plan's size when it is not in the plan.
std::size_t find_plan_step(std::span<const PlanStep> plan, std::uint8_t node, std::size_t from = 0);

// Walks `plan` from position `start`. An insert route grows the plan in place,
// so the caller sees the plan the run actually took. `go_to` a node that is
// not in the plan ends the run, as leaving the plan at its end does.
Result<void> walk_graph(std::vector<PlanStep>& plan, std::size_t start, const GraphHooks& hooks);

}  // namespace talmosk::core
