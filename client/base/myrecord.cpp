// The record of the local user.
#include "base/myrecord.h"

MyData g_my;
