#include "configjson_fixture.h"
