#include "player_fixture.h"
