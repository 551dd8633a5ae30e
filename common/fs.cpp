/*
 * Picks the file system in use: a replacement once one is set, otherwise the host's.
 */
#include "fs.h"

static file_system *replacement_files = nullptr;

file_system &files()
{
    return replacement_files ? *replacement_files : host_files();
}

void use_file_system(file_system *replacement)
{
    replacement_files = replacement;
}
