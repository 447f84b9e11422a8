#include "app/estado.hpp"
