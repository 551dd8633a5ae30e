// The usage and help screens of the four tools, as they print them.
#pragma once

#include <string>

// Keeps the screens as inline strings, so that several test sources can include the header and
// still share one object each. Spelling, leading spaces and blank lines are part of the text, so a
// change here belongs with the same change in the tool.
inline const std::string FORMOUT_USAGE = "\nTidewar Unpack Utility\n"
                                         "    Vesion 0.21 2/2/98\n   Tidewar data tools\n"
                                         "\nCopy shp.pfp & pfpdata.idx to a separate directory containing this program.\n"
                                         "Run it again to unpack the shp files in shp.pfp\n"
                                         "into that directory.\n";
// The shplst.txt named here is the list FORMOUT writes next to the shp files, one entry name to a
// line in index order.
inline const std::string FORMSIN_USAGE = "\nTidewar Repack Utility\n"
                                         "    Vesion 0.1 2/2/98\n   Tidewar data tools\n"
                                         "Files made by the FORMOUT are repacked to\n _shp.pfp & pfpdata.idx\n"
                                         "Run this program along with all of the shp files and shplst.txt\n"
                                         "in the same directory.\n";
// Unlike the other three, this screen starts without a blank line and ends with one.
inline const std::string WORDOUT_HELP = "WORDOUT Tidewar data tools 2/98\n"
                                        "This program will dump all of the text in Tidewar txt.pfp\n"
                                        "into separate files. Because there are many files, they will\n"
                                        "consume a lot of drive space even though they are small.\n\n"
                                        "To use the program, copy PFPDATA.IDX and TXT.PFP to the directory\n"
                                        "where WORDOUT is located and execute the program. All of the\n"
                                        "extracted files will have the extension TX_\n"
                                        "\nFiles can be edited and repacked with WORDSIN then deleted\n\n";
// The 906 is the number of text entries in the index, 16 bytes each from offset 4 to 14500. Both
// new files have names of their own, so the originals stay as they were.
inline const std::string WORDSIN_HELP = "\nWORDSIN Tidewar data tools 2/98\n"
                                        "\nRepacks the files for Tidewar unpacked by WORDOUT\n"
                                        "All 906 *.tx_ files and pfpdata.idx must be in the directory\n"
                                        "with WORDSIN. New pfpdata.idx and txt.pfp files\n"
                                        "called newpfp.idx and newtxt.pfp will be written.\n";
