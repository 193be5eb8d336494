// The JSON objects are made for every front end in records/json-lines.h.
#pragma once

#include "records/json-lines.h"
