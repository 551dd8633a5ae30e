// What PFPDIFF tells, as lines for a person or as JSON Lines for a script,
// on standard output through report_output: every write to it is checked,
// and a failed one ends the run with status 6 and a message on standard
// error, the one place left to tell it.
#pragma once

#include "index_format.h"
#include "report_output.h"
#include "set_check.h"
#include "sides.h"

#include <cstdint>
#include <string>
#include <vector>

// What a comparison found of one entry, by section and position.
struct entry_diff {
    const section *part = nullptr;
    int position = 0;
    std::string old_name, new_name; // entry_name(): any bytes
    bool renamed = false, changed = false;
    // --loose: the loose file the body was compared with, and whether it
    // is missing; whether the new name is shplst.txt's line.
    std::string loose_file;
    bool missing = false, list_name = false;
    // --loose: a loose file not opened, as its name is refused.
    bool unread = false;
    std::int64_t old_length = 0, new_length = 0; // the bodies' bytes
    // The digests, where the report shows them (JSON): lower-case hex,
    // "" for none (a missing loose file).
    bool digests = false;
    std::string old_sha256, new_sha256;
    bool differs() const { return renamed || changed || missing; }
};

// How a section ended up.
struct section_diff {
    const section *part = nullptr;
    enum state_type { compared, index_too_short, no_loose_files } state = compared;
    std::string short_index; // index_too_short: the index that does not hold it
    int differ = 0;
};

class diff_report {
public:
    diff_report(bool json, bool all, bool loose) : json_(json), all_(all), loose_(loose) {}

    // A problem of a set, as PFPCHECK tells it, prefixed by its index.
    void problem(const set_side &side, const set_problem &problem);
    void too_short(const set_side &side);
    // A line of shplst.txt that FORMSIN refuses (line numbers from 1).
    void list_problem(int line, const std::string &text, bool too_long);
    // shplst.txt missing, or naming another number of entries than 267.
    void list_missing();
    void list_count(long count);
    void header(const std::string &old_header, const std::string &new_header);
    void tail(const body &old_tail, const body &new_tail, bool same, const std::string &old_sha256,
              const std::string &new_sha256);
    void entry(const entry_diff &diff);
    // --text: a changed text's lines as a unified diff, or why they are not shown.
    void text_diff(const std::string &lines);
    void text_too_long(const entry_diff &diff);
    void sections(const std::vector<section_diff> &parts);
    void summary(const std::string &old_word, const std::string *new_word, const std::vector<section_diff> &parts,
                 int header_differs, int tail_differs, bool list_differs, int status);

    // A run that cannot go on: its message, and the status given back.
    int fail(const trouble &why, int status);
    // Standard output written out and checked: `status`, or 6 when a write
    // failed (told on standard error).
    int finish(int status);
    // A write to standard output failed: the run need not go on.
    bool broken() const;

    int problem_count() const { return problems_; }

private:
    void put(const std::string &line);
    // The head of a JSON Lines object: {"type": TYPE.
    std::string object(const char *type) const;

    const bool json_, all_, loose_;
    int problems_ = 0;
    report_output out_;
};
