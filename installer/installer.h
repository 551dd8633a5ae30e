// What the modules of PFPINST share: its statuses, the names it uses in
// the game folder, the game's three files, and how its lines are made.
#pragma once

#include "status.h"

#include <string>

class stream;

// The exit statuses; 5 and 6 mean what they mean in every tool (status.h).
enum pfpinst_status { DONE = STATUS_DONE, CANNOT_OPEN = 1, USAGE = 2, REFUSED = STATUS_DAMAGED, FAILED = STATUS_IO };

// The game's files, in this order everywhere, by the names the tools read.
enum { IDX, TXT, SHP, GAME_FILES };
extern const char *const game_names[GAME_FILES];

// The folder of backups in the game folder, and how many it may hold.
constexpr const char *BACKUP_DIR = "PFPBAK";
constexpr int BACKUPS_MAX = 999;

// Errors of a call, each on its own line after an empty one.
// Each ends with the system's reason.
inline constexpr char MSG_CANNOT_OPEN[] = "\nError. Could not open %s: %s\n";
inline constexpr char MSG_CANNOT_OPEN_GAME[] = "\nError. Could not open %s in the game folder: %s\n";
inline constexpr char MSG_CANNOT_READ[] = "\nError. Could not read %s: %s\n";
inline constexpr char MSG_CANNOT_WRITE[] = "\nError. Could not write %s: %s\n";
inline constexpr char MSG_CANNOT_CREATE[] = "\nError. Could not create %s: %s\n";
inline constexpr char MSG_CANNOT_REMOVE[] = "\nError. Could not remove %s: %s\n";
inline constexpr char MSG_CANNOT_RENAME[] = "\nError. Could not rename %s to %s: %s\n";

inline constexpr char MSG_STOPPED[] = "\nError. Stopped by %s\n";
inline constexpr char MSG_STOPPED_WHOLE[] = "Stopped by %s once the game held a whole set.\n";

// The run's verdict, on a line of its own at the end.
inline constexpr char MSG_UNCHANGED[] = "Failed: the game was not changed.\n";
inline constexpr char MSG_REFUSED[] = "Refused: %zu problem%s; the game was not changed.\n";
inline constexpr char MSG_REFUSED_ONE[] = "Refused: 1 problem; the game was not changed.\n";

// The system's reason for the call that just failed (errno).
std::string why();
// A failed read or write of a stream, with its reason; give STATUS_IO.
int read_failed_why(const stream &file);
int write_failed_why(const stream &file);

// A line made by a printf format.
std::string line_of(const char *format, ...);
// A name in the game folder as the messages show it.
std::string shown_path(const std::string &path);
// A backup folder as the messages name it: "PFPBAK/001".
std::string shown_backup(const std::string &number);
