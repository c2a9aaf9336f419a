// MappedIndex: an index searched in place in a buffer that holds its search
// section, typically a read-only shared mapping of the index file. It
// answers fuzzy_match and fuzzy_match_video with PrefixSearch's arguments,
// results and errors.
#pragma once

#include <Python.h>

#include "core/mapped/mapped_index.hpp"

namespace quillomar::py {

// The MappedIndex type, created on first use; NULL with an error set if it
// cannot be created.
PyTypeObject* MappedIndexType();

// The index inside `o` when it is a MappedIndex, else null. Raises OSError
// (as PyErrorAlreadySet) when the mapped file was truncated or changed in
// place. The caller keeps `o` alive while it reads.
const mapped::MappedIndex* MappedIndexIn(PyObject* o);

// Raises OSError (as PyErrorAlreadySet) when a search of the MappedIndex
// `o` met a page that its file no longer has: its answer is not to be used.
void CheckStillMapped(PyObject* o);

}  // namespace quillomar::py
