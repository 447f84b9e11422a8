#pragma once
// MD5 (RFC 1321), só para o digest do SIP (RFC 3261, RFC 2617), que o pede: três resumos de
// poucas dezenas de bytes a cada desafio da central. Não serve para nada que precise de um resumo
// seguro.

#include <array>
#include <cstdint>
#include <string_view>

namespace brivo::sip::pilha {

std::array<std::uint8_t, 16> md5(std::string_view dados);

}  // namespace brivo::sip::pilha
