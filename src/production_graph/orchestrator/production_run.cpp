/*
 * Runs one resumable walk of the production graph on core::walk_graph. ProductionRun builds the
 * plan for the start node and plugs its before, run and route hooks into the engine. For the
 * length of one call it keeps the save bookkeeping, a copy of the engine's position and a flag for
 * a halt that has already saved. run_step loads any bible a compile needs, runs the node, reports
 * progress and writes a checkpoint. route_step asks the edge table whether to proceed, insert a
 * plan or halt. After compile_design it may fork the two bible loads onto threads, each on its own
 * clone, and merge them back world first, then style.
 */
#include "production_graph/orchestrator/production_run.hpp"

#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/unicode.hpp"
#include "production_graph/orchestrator/production_persistence.hpp"
#include "production_graph/orchestrator/production_plans.hpp"
#include "production_graph/orchestrator/production_progress.hpp"

namespace talmosk::production_graph {
namespace {

using Node = ProductionNodeId;

// Error text for a branch that threw, a branch whose thread could not start, or a result slot that
// was never filled.
constexpr std::string_view kBranchPanicked = "production fork/join branch panicked";
// This order sets the result slot indices, the merge order (world, then style) and the order of
// the checkpoint writes.
constexpr std::array<Node, 2> kBibleForkMembers{Node::load_world_bible, Node::load_style_bible};

// The cast takes step.node to hold a ProductionNodeId value.
Node node_of(const core::PlanStep& step) { return static_cast<Node>(step.node); }

// The edge table is given bare nodes, so the steps are reduced to their node ids in plan order.
std::vector<Node> plan_nodes(std::span<const core::PlanStep> plan) {
  std::vector<Node> nodes;
  nodes.reserve(plan.size());
  for (const core::PlanStep& step : plan) nodes.push_back(node_of(step));
  return nodes;
}

// The counter stays at its maximum instead of wrapping: 4294967295 stays 4294967295.
void saturating_add_one(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// One call of the loop: the state, the save flags and how the walk ended.
class ProductionRun {
 public:
  ProductionRun(db::AppDb& db, ProductionGraphState& state) : db_(db), state_(state) {}

  // `after_start`: the start node already ran and its checkpoint holds the
  // state; the walk only routes on from it.
  core::Result<void> walk(Node start, bool after_start = false) {
    // Set before the walk starts, so the first run hook call is skipped while its route hook still
    // runs.
    skip_start_ = after_start;
    std::vector<core::PlanStep> plan = production_plan_steps(build_production_node_plan(production_node_name(start)));
    const core::GraphHooks hooks{
        .before = [this](const core::PlanStep&) { return before_step(); },
        .run = [this](const core::PlanStep& step) { return run_step(step); },
        .route = [this](const core::PlanStep& step, std::span<const core::PlanStep> steps) {
          return route_step(step, steps);
        },
    };
    // The engine starts at index 0 of the start node's own plan, and any engine or hook error is
    // returned unchanged.
    if (auto walked = core::walk_graph(plan, 0, hooks); !walked) return walked;
    // A settled halt has already saved what it needed, so the end rule below does not apply.
    if (halt_settled_) return {};
    // The end rule: only a checkpoint whose save was deferred leaves work.
    if (bookkeeping_.state_write_pending) return save();
    return {};
  }

 private:
  // Bookkeeping is reset only after the write succeeds; if the write fails, the flags stay as they
  // were.
  core::Result<void> save() {
    if (auto saved = persist_production_graph_state(db_, state_); !saved) return core::fail(saved.error());
    bookkeeping_ = {.state_write_pending = false, .state_saved_at_checkpoint = true};
    return {};
  }

  core::Result<void> save_if_needed() {
    // Writes when a checkpoint deferred its save or the last checkpoint did not save the state;
    // with pending=false and saved=true, nothing is written.
    if (bookkeeping_.state_write_pending || !bookkeeping_.state_saved_at_checkpoint) return save();
    return {};
  }

  core::Result<bool> before_step() {
    // Answers false once the status has left running, so the walk ends before the next step;
    // otherwise compile invalidation is checked before every step.
    if (state_.status != ProductionStatus::running) return false;
    if (auto checked = apply_compile_graph_invalidation(db_, state_); !checked) return core::fail(checked.error());
    return true;
  }

  // Loads a bible a compile needs but the state lacks, one after the other.
  core::Result<void> authority_pre_step(Node node, bool marked) {
    // Only compile_memories and compile_production need the loads, and only when the state names a
    // project path.
    if ((node != Node::compile_memories && node != Node::compile_production) ||
        !production_state_project_path(state_)) {
      return {};
    }
    std::vector<Node> missing;
    if (!state_.production_loop.hydrated_world_bible) missing.push_back(Node::load_world_bible);
    if (!state_.production_loop.hydrated_style_bible) missing.push_back(Node::load_style_bible);
    // Each load is given the current bookkeeping and its result replaces it, so the save flags
    // stay in step across the loads.
    for (Node load : missing) {
      auto kept = run_production_node_with_barrier(db_, state_, load, marked, bookkeeping_);
      if (!kept) return core::fail(kept.error());
      bookkeeping_ = *kept;
      // A load that stops the run leaves the remaining loads, and the compile_memories below,
      // undone.
      if (state_.status != ProductionStatus::running) return {};
    }
    // compile_production also needs compiled memories; if they are missing, compile_memories runs
    // first, with the same marked flag.
    if (node == Node::compile_production && !state_.production_loop.compiled_memories) {
      auto kept = run_production_node_with_barrier(db_, state_, Node::compile_memories, marked, bookkeeping_);
      if (!kept) return core::fail(kept.error());
      bookkeeping_ = *kept;
    }
    return {};
  }

  core::Result<void> run_step(const core::PlanStep& step) {
    // The flag is consumed on the first call only, so the node being resumed after is not run
    // again.
    if (skip_start_) {
      skip_start_ = false;
      return {};
    }
    const Node node = node_of(step);
    if (auto pre = authority_pre_step(node, step.marked); !pre) return pre;
    // Order: the loads, the in_progress report, the node body, the detail report, then the
    // checkpoint, whose outcome is folded into the save flags.
    report_production_node_progress(state_, node, step.marked);
    if (auto ran = run_production_node_step(db_, state_, node, step.marked); !ran) return ran;
    report_production_node_detail(state_, node, std::nullopt, step.marked);
    auto outcome = write_production_checkpoint(db_, state_, node, std::nullopt, step.marked);
    if (!outcome) return core::fail(outcome.error());
    apply_production_checkpoint_outcome(*outcome, bookkeeping_);
    // The checkpoint may have deferred its write, so an interrupt at interrupt_compare gets its
    // interruption built and saved at once.
    if (node == Node::interrupt_compare && state_.status == ProductionStatus::interrupted) {
      state_.interruption = build_design_compare_interruption(state_);
      return save();
    }
    return {};
  }

  core::Result<core::GraphRoute> route_step(const core::PlanStep& step, std::span<const core::PlanStep> plan) {
    const Node node = node_of(step);
    const std::vector<Node> nodes = plan_nodes(plan);
    const ProductionEdgeOutcome outcome = select_next_production_edge(state_, node, nodes);
    switch (outcome.kind) {
      case ProductionEdgeOutcome::Kind::proceed:
        return proceed(step, plan);
      case ProductionEdgeOutcome::Kind::insert_plan:
        return jump(node, outcome.nodes);
      case ProductionEdgeOutcome::Kind::halt:
        return halt(outcome.halt);
    }
    // Reached only if the edge outcome kind is none of the three handled above.
    return core::GraphRoute::next();
  }

  core::Result<core::GraphRoute> proceed(const core::PlanStep& step, std::span<const core::PlanStep> plan) {
    // position_ stands for the engine's current index. It is needed here because the join is found
    // relative to this step.
    const std::size_t index = position_;
    if (node_of(step) == Node::compile_design) {
      if (const auto join = production_fork_join_index(plan, index)) {
        auto kept = run_production_bible_fork_join(db_, state_, step.marked, bookkeeping_);
        if (!kept) return core::fail(kept.error());
        bookkeeping_ = *kept;
        // Example: compile_design at 3, world load at 4, style load at 5, compile_memories at 6
        // gives join 6. The walk then resumes at plan[6] and skips both loads, because the fork
        // has already run them.
        position_ = *join;
        return core::GraphRoute::go_to(plan[*join].node);
      }
    }
    ++position_;
    return core::GraphRoute::next();
  }

  core::Result<core::GraphRoute> jump(Node node, const std::vector<Node>& inserted) {
    // A plan inserted after route_after_harness is a repropose pass. It always prepares the state
    // and saves; any other insert saves only when the flags ask for it.
    const bool repropose = node == Node::route_after_harness;
    if (repropose) {
      prepare_repropose_pass();
      if (auto saved = save(); !saved) return core::fail(saved.error());
    } else if (auto saved = save_if_needed(); !saved) {
      return core::fail(saved.error());
    }
    // After either save path nothing is pending, and the inserted steps are marked as repropose
    // steps when this is a repropose pass.
    bookkeeping_ = {.state_write_pending = false, .state_saved_at_checkpoint = true};
    ++position_;
    return core::GraphRoute::insert(production_plan_steps(inserted, repropose));
  }

  core::Result<core::GraphRoute> halt(ProductionHaltReason reason) {
    // The wait update goes out before any save, for every reason; report_production_wait_progress
    // sends nothing for finished.
    report_production_wait_progress(state_, reason);
    switch (reason) {
      case ProductionHaltReason::awaiting_production_provider:
      // A provider wait saves only if the flags say the state is not already stored, and then
      // marks the halt settled.
      case ProductionHaltReason::awaiting_retrieve_provider:
        if (auto saved = save_if_needed(); !saved) return core::fail(saved.error());
        halt_settled_ = true;
        break;
      case ProductionHaltReason::failed:
        state_.status = ProductionStatus::failed;
        if (state_.act) {
          state_.act->ok = false;
          // A failed check marks the act as not ok and keeps any error text it already has; the
          // default text applies only when none is set.
          if (!state_.act->error) state_.act->error = "Design check failed.";
        }
        if (auto saved = save(); !saved) return core::fail(saved.error());
        halt_settled_ = true;
        break;
      case ProductionHaltReason::finished:
        // finished is not settled, so walk's end rule still saves a deferred checkpoint.
        break;
    }
    return core::GraphRoute::stop();
  }

  // Before a repropose pass: the act's text becomes the new draft, the
  // counters grow and the last act and its review are dropped.
  void prepare_repropose_pass() {
    std::optional<std::string> draft;
    if (state_.act && state_.act->translation) {
      // A translation that is blank once trimmed gives no draft.
      const std::string_view trimmed = core::trim_white_space(*state_.act->translation);
      if (!trimmed.empty()) draft = std::string(trimmed);
    }
    // The draft goes into draftText only when the request is a revise task and its request is a
    // JSON object.
    if (draft && state_.production_act_request && state_.production_act_request->task == ProductionTask::revise &&
        state_.production_act_request->request.is_object()) {
      state_.production_act_request->request["draftText"] = *draft;
    }
    saturating_add_one(state_.iteration);
    saturating_add_one(state_.auto_repropose_passes);
    // The quality is captured as the baseline before the act and review that produced it are
    // dropped.
    state_.repropose_baseline_quality = state_.quality_state;
    state_.act.reset();
    state_.harness_review.reset();
    state_.production_feedback.reset();
    state_.production_loop.production_compile.reset();
    // The draft baseline takes the new draft if there is one, else keeps the current value, else
    // falls back to production_draft_baseline.
    if (draft) {
      state_.production_loop.draft_baseline = draft;
    } else if (!state_.production_loop.draft_baseline) {
      state_.production_loop.draft_baseline = state_.production_draft_baseline;
    }
  }

  db::AppDb& db_;
  ProductionGraphState& state_;
  // Default flags: nothing pending and nothing saved at a checkpoint yet, so save_if_needed writes
  // until a checkpoint or save sets them.
  ProductionSaveBookkeeping bookkeeping_{};
  // The engine's position, mirrored: the fork needs the index of its step.
  std::size_t position_ = 0;
  // A halt that saved what it had to (a wait or a failed check).
  bool halt_settled_ = false;
  // The first step is routed on from, not run (a resume after it).
  bool skip_start_ = false;
};

// Takes over what a branch produced: its status when it stopped running, the
// removal of compiled artefacts it dropped, its member's fields and its new
// milestones.
void merge_fork_branch(ProductionGraphState& state, Node member, const ProductionGraphState& branch,
                       std::size_t milestone_mark) {
  // Status is copied only from a branch that stopped running. Style merges second, so if both
  // stopped, style's status wins.
  if (branch.status != ProductionStatus::running) state.status = branch.status;
  ProductionLoopMirrorState& loop = state.production_loop;
  const ProductionLoopMirrorState& from = branch.production_loop;
  // Compiled artefacts can only be removed here, never added: a branch that cleared one clears it
  // in the state.
  if (!from.production_compile) loop.production_compile.reset();
  if (!from.compiled_memories) loop.compiled_memories.reset();
  // Each member takes over only the fields its own load sets, so the two merges do not overwrite
  // each other.
  if (member == Node::load_world_bible) {
    loop.hydrated_world_bible = from.hydrated_world_bible;
    loop.hydrated_characters = from.hydrated_characters;
    loop.hydrated_glossary = from.hydrated_glossary;
    loop.compiled_world_entry_ids = from.compiled_world_entry_ids;
    loop.world_bible_hash = from.world_bible_hash;
  } else {
    loop.hydrated_style_bible = from.hydrated_style_bible;
    loop.style_authority_hash = from.style_authority_hash;
  }
  const auto& milestones = branch.trace.node_milestones;
  // Both branches start from clones of the same state, so entries past the mark are the branch's
  // own; they are appended in member order.
  for (std::size_t i = milestone_mark; i < milestones.size(); ++i) {
    state.trace.node_milestones.push_back(milestones[i]);
  }
  report_production_node_detail(state, member, "authority_bible_loads");
}

}  // namespace

core::Result<void> run_production_graph(db::AppDb& db, ProductionGraphState& state, ProductionNodeId start) {
  // Each call gets a new ProductionRun, so its flags, position and bookkeeping start fresh.
  ProductionRun run(db, state);
  return run.walk(start);
}

core::Result<void> resume_production_graph_after(db::AppDb& db, ProductionGraphState& state, ProductionNodeId done) {
  ProductionRun run(db, state);
  return run.walk(done, true);
}

core::Result<ProductionGraphState> run_production_fork_branch(db::AppDb& db, ProductionNodeId node,
                                                              ProductionGraphState copy) {
  // Only the two bible loads can run as branches.
  if (node != Node::load_world_bible && node != Node::load_style_bible) {
    return core::fail("unsupported production fork/join branch node: " +
                      std::string(production_node_debug_name(node)));
  }
  // The node runs on the branch's own copy with a null JSON input, and that copy is what the
  // branch returns.
  if (auto ran = run_production_graph_node(db, copy, node, core::Json(nullptr)); !ran) return core::fail(ran.error());
  return copy;
}

std::optional<std::size_t> production_fork_join_index(std::span<const core::PlanStep> plan, std::size_t index) {
  auto first_after = [&](Node node) {
    // first_after answers plan.size() when the node does not follow index.
    for (std::size_t i = index + 1; i < plan.size(); ++i) {
      if (node_of(plan[i]) == node) return i;
    }
    return plan.size();
  };
  const std::size_t join = first_after(Node::compile_memories);
  if (join == plan.size()) return std::nullopt;
  // Both loads must first appear strictly between index and the join. Example: index 2, world 3,
  // style 4, memories 5 gives 5; if style first appears at 6, there is no fork.
  if (first_after(Node::load_world_bible) >= join || first_after(Node::load_style_bible) >= join) return std::nullopt;
  return join;
}

core::Result<ProductionSaveBookkeeping> run_production_bible_fork_join(db::AppDb& db, ProductionGraphState& state,
                                                                       bool repropose_pass,
                                                                       ProductionSaveBookkeeping bookkeeping) {
  // base is read by both threads; each thread clones it again, so the branches share no mutable
  // state.
  const ProductionGraphState base = clone_production_graph_state(state);
  const std::size_t milestone_mark = state.trace.node_milestones.size();
  // Both in_progress updates are sent from the calling thread, because the branch threads report
  // nothing.
  for (Node member : kBibleForkMembers) report_production_node_progress(state, member, repropose_pass);

  // One slot per member. A slot still empty after the join counts as a panicked branch.
  std::array<std::optional<core::Result<ProductionGraphState>>, kBibleForkMembers.size()> results;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kBibleForkMembers.size(); ++i) {
    // emplace_back throws when the thread cannot be created; only that member's slot is filled
    // with the panic error.
    try {
      threads.emplace_back([&db, &results, &base, i] {
        try {
          results[i] = run_production_fork_branch(db, kBibleForkMembers[i], clone_production_graph_state(base));
        } catch (...) {
          results[i] = core::fail(std::string(kBranchPanicked));
        }
      });
    } catch (const std::exception&) {
      // The system refused a thread: that branch never runs.
      results[i] = core::fail(std::string(kBranchPanicked));
    }
  }
  // The threads hold references to results and base, so every thread is joined before either is
  // read or goes out of scope.
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) {
    // The first failing member in order decides the error. The state is not merged, though both
    // progress updates have already been sent.
    if (!result || !*result) return core::fail(result ? result->error() : std::string(kBranchPanicked));
  }
  for (std::size_t i = 0; i < kBibleForkMembers.size(); ++i) {
    merge_fork_branch(state, kBibleForkMembers[i], **results[i], milestone_mark);
  }
  for (Node member : kBibleForkMembers) {
    // The checkpoints are written only after both merges, each tagged "authority_bible_loads", and
    // each outcome updates the bookkeeping returned to the caller.
    auto outcome = write_production_checkpoint(db, state, member, "authority_bible_loads", repropose_pass);
    if (!outcome) return core::fail(outcome.error());
    apply_production_checkpoint_outcome(*outcome, bookkeeping);
  }
  return bookkeeping;
}

ProductionStudioInterruption build_design_compare_interruption(const ProductionGraphState& state) {
  ProductionStudioInterruption interruption;
  interruption.kind = "design_compare";
  interruption.severity = "blocking";
  interruption.summary = "Review the design-mode proposal before accepting into canon.";
  interruption.checkpoint_ref = state.active_checkpoint_id;
  interruption.project_id = state.project_id;
  // The chapter is the first draft target, else the first scope chapter, else empty.
  if (!state.draft.target_chapter_ids.empty()) {
    interruption.chapter_id = state.draft.target_chapter_ids.front();
  } else if (!state.goal.scope_chapter_ids.empty()) {
    interruption.chapter_id = state.goal.scope_chapter_ids.front();
  } else {
    interruption.chapter_id = "";
  }
  // The run id is the trace's run id when set, else the session id.
  interruption.run_id = state.trace.run_id ? *state.trace.run_id : state.session_id;
  interruption.resume_action = core::Json{{"kind", "accept"}};
  return interruption;
}

}  // namespace talmosk::production_graph
