// The configuration file "quorvin.ini" in the data directory.
#pragma once

#include <string>

// Fills g_my from the file (defaults for a missing file or key); loads the trip
// key from the encrypted trip-key file when "EncryptFlag" is "true".
void ReadConfig();
// Writes g_my to the file: the saved copies of the network settings, the
// options, and the trip key to the encrypted trip-key file.
void WriteConfig();
// The file's path.
std::string ConfigPath();
