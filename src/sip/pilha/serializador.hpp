#pragma once
// Escrita de uma Mensagem: linhas com CRLF, um Content-Length calculado do corpo (no lugar do
// primeiro que houver, ou no fim), cabeçalhos como estão no modelo.

#include "sip/pilha/mensagem.hpp"

#include <string>

namespace brivo::sip::pilha {

std::string serializar(const Mensagem& m);
/// Acrescenta a mensagem escrita ao fim de `saida` (sem limpá-la).
void serializar_em(const Mensagem& m, std::string& saida);

}  // namespace brivo::sip::pilha
