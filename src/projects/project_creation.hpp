// Creating a new project: its folder and the ten documents a new book starts
// with.
//
// save_project chooses the folder (the given path, or the project's name
// under the default projects folder), creates it and writes each document
// through the atomic project write. It refuses a folder that already holds a
// project or a book's chapters, so an existing book is never overwritten by
// empty documents, a name that could step outside the default projects
// folder, and a given path that is not absolute ("project path is not
// absolute", before anything is created). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::projects {

struct SaveProjectInput {
  std::string path{};  // blank: under the default projects folder
  std::string name{};
  std::string from{};
  std::string to{};
  std::string project_type = "translation";
  std::string series{};
  std::string imprint{};
};

// Reads the input from an object (keys matched exactly, others ignored) or
// an array in the order path, name, from, to, projectType, series, imprint
// (the first four required, at most seven). The error is the record
// reader's bare reason: "missing field `to`", "invalid type: null, expected
// a string", or an "invalid length" text for an array.
core::Result<SaveProjectInput> read_save_project_input(const core::Json& data);

// One document of a new project: its file name and its exact text.
struct ProjectDocument {
  std::string file_name;
  std::string text;
};

// The ten documents of a new project in writing order, each pretty-printed
// with sorted keys. `series` and `imprint` are trimmed here; every other
// value is stored as given.
std::vector<ProjectDocument> new_project_documents(const SaveProjectInput& input, std::string_view project_id,
                                                   std::string_view created_at);

// A fresh project id: "project-" followed by the creation time in
// milliseconds and six random digits.
std::string new_project_id(std::string_view created_at);

}  // namespace talmosk::projects
