// Pending-proposal bundles: a project's waiting proposals written to one file
// inside the project folder, and read back into the host's pending-proposal
// store, in the same project or another one (the bundle travels with a copied
// project folder).
//
// The file: `.tal-mosk/pending-proposals-bundle.json`, pretty-printed JSON
//   {"schema": "tal-mosk.pending-proposals-bundle.v1", "projectId": <the
//    exporting project's id>, "exportedAt": <Unix ms text>, "proposals":
//    [<pending-proposal records without storageRef>, oldest first]}
// written atomically, the previous bundle backed up first.
//
// Import keeps what the store already holds: a record whose id is stored is
// left alone ("already_present"), so importing the same bundle again changes
// nothing. A bundle from another project gets ids derived from the importing
// project's id and the original id, so it never takes over the rows of the
// project it came from (whose ids it carries). Records take the importing
// project's id. A dry run reads but never saves. A project without a bundle
// answers found false: the front end imports on every open.
//
// Results (keys in byte order):
//   export: ok, relativePath, projectId, exported, truncated (the store lists
//           at most 500 per kind; true when a kind may hold more)
//   import: ok (false when the store refused a record), dryRun, found,
//           relativePath, projectId, sourceProjectId, imported (rows written,
//           or that would be in a dry run), alreadyPresent, failed, items
//           [{index, id, sourceId, action ("import", "imported",
//           "already_present", "failed"), error (on failure)}]
//
// Use only from the method call that was handed `call`.
#pragma once

#include <string>
#include <string_view>

#include "backend_worker/worker_server.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::proposals {

inline constexpr std::string_view kProposalBundleRelativePath = ".tal-mosk/pending-proposals-bundle.json";
inline constexpr std::string_view kProposalBundleSchema = "tal-mosk.pending-proposals-bundle.v1";

core::Result<core::Json> export_proposal_bundle(backend_worker::MethodCall& call, const std::string& project_path);

// Errors: the bundle's read error, "Invalid pending-proposals bundle: <parser
// text>", "Unsupported pending-proposals bundle schema." or
// "Pending-proposals bundle has no proposals list.", and host failures.
core::Result<core::Json> import_proposal_bundle(backend_worker::MethodCall& call, const std::string& project_path, bool dry_run);

}  // namespace talmosk::proposals
