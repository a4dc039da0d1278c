// The trip-key file "trip": the trip key kept between runs, encrypted.
#pragma once

// Writes the trip key of g_my to the file, or removes the file when "SavePass"
// is not "true" or the key has 4 characters or fewer.
void SaveTripKey();
// Fills g_my.tripPass from the file. False when it is missing or too long.
bool LoadTripKey();
