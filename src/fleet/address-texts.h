// The words of the address rules are made for every front end in
// records/address-texts.h.
#pragma once

#include "records/address-texts.h"
