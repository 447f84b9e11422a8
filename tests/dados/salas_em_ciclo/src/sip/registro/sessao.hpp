#include "sip/entrante/fila.hpp"
