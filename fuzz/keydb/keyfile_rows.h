// A key file written from rows that a fuzz input describes: a Users table in one of a few
// shapes, and rows whose values may have any SQLite type and size. Raw file bytes rarely
// make a valid database; these reach the importer's handling of odd rows instead.
#ifndef FUZZ_KEYDB_KEYFILE_ROWS_H
#define FUZZ_KEYDB_KEYFILE_ROWS_H

#include <string>

#include "byte_reader.h"

namespace fuzz {

// Replaces the file at path with the database the input describes.
void write_keyfile_from_rows(ByteReader& in, const std::string& path);

}  // namespace fuzz

#endif
