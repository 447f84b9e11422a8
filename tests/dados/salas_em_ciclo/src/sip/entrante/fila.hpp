#include "sip/registro/sessao.hpp"
