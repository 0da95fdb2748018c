#include "activities/template/template.h"
