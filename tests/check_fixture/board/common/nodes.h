#pragma once
#include "board/common/names.h"
#include "board/data/rows.h"
