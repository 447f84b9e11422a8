#pragma once
// A libssl e a libcrypto abertas na primeira conexão TLS (ou na primeira assinatura conferida), não
// na partida: um processo que registra e fala por UDP ou TCP nunca as mapeia.

namespace brivo::sip::pilha {

/// Abre a libssl na primeira vez; depois só responde. Falso quando a biblioteca não abre (ou lhe
/// falta uma função): as funções do OpenSSL devolvem então nulo ou zero, como sem memória, e quem
/// chama responde a falha antes de usá-las.
bool carregar_openssl();

}  // namespace brivo::sip::pilha
