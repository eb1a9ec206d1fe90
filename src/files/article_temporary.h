// The temporary file an article is written to before it takes the article's
// name: one of its own for each run, so that runs sharing an output folder (a
// link, a network share) never write into each other's.
#pragma once
#include <cstdint>
#include <string>

/// The temporary for article `number` of the run in `folder` ("" for the working
/// directory), in the run's own folder there: "~写入中　<this run's random
/// id>/<number mod 16>/<number>.tmp". U+3000 can't be in an article name.
std::string article_temporary(const std::string& folder, std::uint64_t number);

/// Run once the output folder exists: removes what runs that are gone left
/// there (their folders of temporaries, the temporaries older tools wrote
/// beside the articles, "~写入中　<id>-<number>.tmp", and lock files), then
/// locks this run's own lock file, "~写入中　<id>.lock", for the run's whole
/// life, and makes its folder of temporaries. What is left is a gone run's
/// when no lock file of its id exists or its lock can be taken; the old name
/// without an id always is. Fails if the folder can't be read, the lock or the
/// folder made.
void claim_output_folder();

/// At the run's end: removes this run's folder of temporaries (they are gone
/// by then: each is renamed or removed) and its lock file. Never fails.
void leave_output_folder();
