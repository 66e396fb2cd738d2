/*
 * Walks a plan of node steps. For each step the optional before hook may end the run, then the
 * step runs, then the route hook sends control to the next step, to a named node, to newly
 * inserted steps, or to a stop. The first hook error ends the walk and becomes its result.
 * plan_from_order and find_plan_step build and search the plans that the walk uses.
 */
#include "core/graph_engine.hpp"

#include <algorithm>
#include <iterator>

namespace talmosk::core {

std::vector<PlanStep> plan_from_order(std::span<const std::uint8_t> order) {
  std::vector<PlanStep> plan;
  plan.reserve(order.size());
  for (std::uint8_t node : order) plan.push_back({.node = node});
  return plan;
}

std::size_t find_plan_step(std::span<const PlanStep> plan, std::uint8_t node, std::size_t from) {
  auto matches = [node](const PlanStep& step) { return step.node == node; };
  if (from < plan.size()) {
    auto later = std::find_if(plan.begin() + static_cast<std::ptrdiff_t>(from), plan.end(), matches);
    if (later != plan.end()) return static_cast<std::size_t>(later - plan.begin());
  }
  // The search wraps to the start: in plan [1,2,3], looking for node 1 from position 2 gives 0.
  return static_cast<std::size_t>(std::find_if(plan.begin(), plan.end(), matches) - plan.begin());
}

Result<void> walk_graph(std::vector<PlanStep>& plan, std::size_t start, const GraphHooks& hooks) {
  std::size_t position = start;
  while (position < plan.size()) {
    // Copied: an insert route may reallocate the plan while the step is in use.
    const PlanStep step = plan[position];
    if (hooks.before) {
      Result<bool> go_on = hooks.before(step);
      if (!go_on) return fail(go_on.error());
      if (!*go_on) return {};
    }
    if (Result<void> ran = hooks.run(step); !ran) return ran;
    GraphRoute route = GraphRoute::next();
    if (hooks.route) {
      Result<GraphRoute> chosen = hooks.route(step, plan);
      if (!chosen) return fail(chosen.error());
      route = std::move(*chosen);
    }
    switch (route.kind) {
      case GraphRoute::Kind::next:
        ++position;
        break;
      case GraphRoute::Kind::go_to:
        // The search wraps, so it can land on this same step again. A node absent from the plan
        // gives plan.size(), which ends the loop.
        position = find_plan_step(plan, route.target, position + 1);
        break;
      case GraphRoute::Kind::insert:
        // Inserted steps land right after the current position, so the next iteration runs the
        // first of them.
        plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(position + 1), std::make_move_iterator(route.inserted.begin()),
                    std::make_move_iterator(route.inserted.end()));
        ++position;
        break;
      case GraphRoute::Kind::stop:
        return {};
    }
  }
  return {};
}

}  // namespace talmosk::core
