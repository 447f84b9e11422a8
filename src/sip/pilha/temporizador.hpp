#pragma once
// Os temporizadores das transações (RFC 3261 §17 e tabela 4; RFC 6026 para L e M), todos
// numa tabela só: quem arma um timer pergunta o valor aqui.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace brivo::sip::pilha {

using Milis = std::chrono::milliseconds;

enum class Timer : std::uint8_t {
    A,  // retransmissão do INVITE (só UDP)
    B,  // desistência do INVITE
    D,  // espera por respostas repetidas depois do ACK
    E,  // retransmissão do não-INVITE (só UDP)
    F,  // desistência do não-INVITE
    G,  // retransmissão da resposta final do INVITE (só UDP)
    H,  // espera pelo ACK
    I,  // espera por ACKs repetidos
    J,  // espera por requisições repetidas (não-INVITE)
    K,  // espera por respostas repetidas (não-INVITE)
    L,  // RFC 6026: servidor INVITE em Accepted
    M,  // RFC 6026: cliente INVITE em Accepted
    sem_resposta,  // servidor não-INVITE que o TU não respondeu: 500 automático
};

std::string_view nome_timer(Timer t);

struct TabelaTimers {
    Milis t1{500};
    Milis t2{4000};
    Milis t4{5000};
    /// O TU tem este tempo para responder a um não-INVITE antes do 500 automático (abaixo do
    /// Timer F do outro lado, 32 s, para que a resposta ainda chegue a quem pediu).
    Milis sem_resposta{30000};

    /// O valor inicial de um timer; zero quando o timer não se aplica ao transporte
    /// (retransmissões e esperas por repetição num transporte confiável).
    Milis inicial(Timer t, bool confiavel) const;
    /// O próximo intervalo de retransmissão depois de `atual`: A dobra sem teto; E e G dobram
    /// até T2 (§17.1.2.2, §17.2.1).
    Milis proximo(Timer t, Milis atual) const;
};

}  // namespace brivo::sip::pilha
