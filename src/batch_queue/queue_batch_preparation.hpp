// Queue batch preparation: one queue job record per selected chapter, in the
// form the queue store takes (`upsert_queue_job`), for the front end to
// store and run.
//
// The payload: projectId (required), chapters [{chapterId, sourceText}],
// settingsFingerprint (JSON text: style, providerProfileId, modelId),
// providerId, modelId, languageFrom, languageTo, settings, task ("translate",
// the default, or "revise") and now (the creation time text; the current
// Unix ms when absent). `settings` is never read: no part of the project's
// settings, secrets included, reaches a job record.
//
// A job: jobId, projectId, chapterId, task, providerId and modelId ("unknown"
// when not given), status "queued", attempt 0, inputHash, promptVersion,
// harnessVersion and policyVersion "1", createdAt and updatedAt = now, and,
// when known, providerProfileId, localePairSource and localePairTarget.
// inputHash is the SHA-256 of everything that decides the job's output (the
// source text, the fingerprint, provider, model, language pair and task), and
// jobId is derived from the project, chapter, task and inputHash: preparing
// an unchanged chapter again gives the same job, which the queue store then
// re-queues rather than refusing as a duplicate.
//
// The answer is a success envelope: {"success": true, "projectId", "task",
// "jobs", "skipped": [{index, chapterId (when a text), reason}]}, or
// {"success": false, "error"} for a payload that cannot be prepared. Pure:
// reads nothing but the payload and the clock.
#pragma once

#include "core/json.hpp"

namespace talmosk::batch_queue {

core::Json prepare_queue_batch(const core::Json& payload);

}  // namespace talmosk::batch_queue
