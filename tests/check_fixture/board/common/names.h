#pragma once
#include "board/common/nodes.h"
