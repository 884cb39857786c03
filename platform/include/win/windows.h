// Everything the program uses of the platform, in one include.
#pragma once

#include "win/comm.h"
#include "win/dos.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/resources.h"
#include "win/types.h"
#include "win/user.h"
