/*
 * Four state machines that answer each event of a SIP transaction with a list of actions for the
 * caller to carry out in order. The caller builds one machine, runs the actions of iniciar() once,
 * then feeds it messages, TU responses, timer expiries and transport errors. Handlers check the
 * state before acting, so an event that comes late or does not fit yields an empty list. The
 * machines share the same base data: state, transport reliability, timer table and current
 * retransmission interval. Terminated is final: no event handler leaves it or returns an action in
 * it.
 */
#include "sip/pilha/transacao.hpp"

namespace brivo::sip::pilha {

std::string_view nome_estado(EstadoTransacao e) {
    switch (e) {
        case EstadoTransacao::calling: return "CALLING";
        case EstadoTransacao::trying: return "TRYING";
        case EstadoTransacao::proceeding: return "PROCEEDING";
        case EstadoTransacao::completed: return "COMPLETED";
        case EstadoTransacao::accepted: return "ACCEPTED";
        case EstadoTransacao::confirmed: return "CONFIRMED";
        case EstadoTransacao::terminated: return "TERMINATED";
    }
    // Reached only by a value outside the enumerators, since each of them has its own case.
    return "?";
}

void MaquinaTransacao::armar_ou_encerrar(Acoes& acoes, Timer t) {
    auto d = tabela_.inicial(t, confiavel_);
    if (d == Milis{0})
        terminar(acoes);
    else
        acoes.push_back(Armar{t, d});
}

// ---- cliente INVITE ----

Acoes ClienteInvite::iniciar() {
    Acoes a{Transmitir{}};
    // Only an unreliable transport needs the request repeated. The interval is kept in
    // retransmissao_ because each expiry of A derives the next one from it.
    if (!confiavel_) {
        retransmissao_ = tabela_.inicial(Timer::A, false);
        a.push_back(Armar{Timer::A, retransmissao_});
    }
    a.push_back(Armar{Timer::B, tabela_.inicial(Timer::B, confiavel_)});
    return a;
}

Acoes ClienteInvite::ao_receber_resposta(std::uint16_t status) {
    Acoes a;
    bool pendente = estado_ == EstadoTransacao::calling || estado_ == EstadoTransacao::proceeding;
    if (status < 200) {
        // A late 1xx must not pull a finished transaction back to Proceeding.
        if (!pendente) return a;
        // Timer B stays armed, but its expiry does nothing outside Calling, so the other side may
        // ring for longer than B.
        if (estado_ == EstadoTransacao::calling) a.push_back(Desarmar{Timer::A});
        estado_ = EstadoTransacao::proceeding;
        a.push_back(EntregarAoTu{});
    } else if (status < 300) {
        // RFC 6026 §7.2: todo 2xx (o primeiro, repetições e outros ramos) vai ao TU, que manda
        // o ACK; a transação fica em Accepted até o Timer M para absorver os repetidos.
        if (pendente) {
            // Issued even when A is not running (already in Proceeding, or a reliable transport),
            // so whoever runs the actions must accept disarming an idle timer.
            a.push_back(Desarmar{Timer::A});
            a.push_back(Desarmar{Timer::B});
            estado_ = EstadoTransacao::accepted;
            a.push_back(EntregarAoTu{});
            a.push_back(Armar{Timer::M, tabela_.inicial(Timer::M, confiavel_)});
        } else if (estado_ == EstadoTransacao::accepted || estado_ == EstadoTransacao::completed) {
            // Também depois de um final não-2xx (bifurcação: 486 num ramo, 200 noutro): o 2xx é
            // um diálogo que o TU precisa confirmar e encerrar (§13.2.2.4).
            a.push_back(EntregarAoTu{});
        }
    } else {
        if (pendente) {
            a.push_back(Desarmar{Timer::A});
            a.push_back(Desarmar{Timer::B});
            estado_ = EstadoTransacao::completed;
            // The ACK and the delivery come before armar_ou_encerrar, which may end the
            // transaction in this same list.
            a.push_back(EnviarAck{});
            a.push_back(EntregarAoTu{});
            armar_ou_encerrar(a, Timer::D);
        } else if (estado_ == EstadoTransacao::completed) {
            // §17.1.1.2: a resposta final repetida pede o ACK de novo, sem ir ao TU.
            a.push_back(EnviarAck{});
        }
    }
    return a;
}

Acoes ClienteInvite::ao_expirar(Timer t) {
    Acoes a;
    switch (t) {
        case Timer::A:
            if (estado_ != EstadoTransacao::calling) break;
            a.push_back(Transmitir{});
            // The wait doubles with no ceiling: after 500 ms come 1000, 2000, 4000, 8000 ms, until
            // a response or Timer B.
            retransmissao_ = tabela_.proximo(Timer::A, retransmissao_);
            a.push_back(Armar{Timer::A, retransmissao_});
            break;
        case Timer::B:
            if (estado_ != EstadoTransacao::calling) break;
            a.push_back(Desarmar{Timer::A});
            a.push_back(Falhar{ErroTransacao::timeout});
            terminar(a);
            break;
        case Timer::D:
            if (estado_ == EstadoTransacao::completed) terminar(a);
            break;
        case Timer::M:
            if (estado_ == EstadoTransacao::accepted) terminar(a);
            break;
        default: break;
    }
    return a;
}

Acoes ClienteInvite::ao_erro_transporte() {
    Acoes a;
    // Once a final response was delivered the TU has its answer, so the transaction ends without
    // Falhar. Timers left armed are harmless to the state: in Terminated their expiry yields
    // nothing.
    if (estado_ == EstadoTransacao::calling || estado_ == EstadoTransacao::proceeding)
        a.push_back(Falhar{ErroTransacao::transporte});
    if (!terminada()) terminar(a);
    return a;
}

// ---- cliente não-INVITE ----

Acoes ClienteNaoInvite::iniciar() {
    Acoes a{Transmitir{}};
    if (!confiavel_) {
        retransmissao_ = tabela_.inicial(Timer::E, false);
        a.push_back(Armar{Timer::E, retransmissao_});
    }
    // Provisional responses neither disarm nor rearm F, so it limits the whole exchange,
    // Proceeding included.
    a.push_back(Armar{Timer::F, tabela_.inicial(Timer::F, confiavel_)});
    return a;
}

Acoes ClienteNaoInvite::ao_receber_resposta(std::uint16_t status) {
    Acoes a;
    // A repeated final response in Completed is dropped here; unlike the INVITE client, there is
    // no ACK to send again.
    if (estado_ != EstadoTransacao::trying && estado_ != EstadoTransacao::proceeding) return a;
    if (status < 200) {
        // Timer E keeps running, because a non-INVITE request is still repeated after a 1xx. The
        // wait in course ends at its old length and only the next one becomes T2.
        estado_ = EstadoTransacao::proceeding;
        a.push_back(EntregarAoTu{});
        return a;
    }
    a.push_back(Desarmar{Timer::E});
    a.push_back(Desarmar{Timer::F});
    estado_ = EstadoTransacao::completed;
    a.push_back(EntregarAoTu{});
    armar_ou_encerrar(a, Timer::K);
    return a;
}

Acoes ClienteNaoInvite::ao_expirar(Timer t) {
    Acoes a;
    bool pendente = estado_ == EstadoTransacao::trying || estado_ == EstadoTransacao::proceeding;
    switch (t) {
        case Timer::E:
            if (!pendente) break;
            a.push_back(Transmitir{});
            // §17.1.2.2: em Proceeding o intervalo passa a ser T2.
            retransmissao_ = estado_ == EstadoTransacao::proceeding
                                 ? tabela_.t2
                                 : tabela_.proximo(Timer::E, retransmissao_);
            // With the default table, a 500 ms wait in Trying is followed by 1000, 2000, 4000 and
            // 4000 ms; a 1xx during the 1000 ms wait makes the next one 4000 at once.
            a.push_back(Armar{Timer::E, retransmissao_});
            break;
        case Timer::F:
            if (!pendente) break;
            a.push_back(Desarmar{Timer::E});
            a.push_back(Falhar{ErroTransacao::timeout});
            terminar(a);
            break;
        case Timer::K:
            if (estado_ == EstadoTransacao::completed) terminar(a);
            break;
        default: break;
    }
    return a;
}

Acoes ClienteNaoInvite::ao_erro_transporte() {
    Acoes a;
    if (estado_ == EstadoTransacao::trying || estado_ == EstadoTransacao::proceeding)
        a.push_back(Falhar{ErroTransacao::transporte});
    if (!terminada()) terminar(a);
    return a;
}

// ---- servidor INVITE ----

Acoes ServidorInvite::iniciar() { return {EnviarTrying{}}; }

Acoes ServidorInvite::ao_receber_requisicao(bool eh_ack) {
    Acoes a;
    if (!eh_ack) {
        // INVITE repetido: em Proceeding e Completed, a última resposta de novo (§17.2.1);
        // em Accepted e Confirmed ele é só absorvido (RFC 6026 §7.1).
        if (estado_ == EstadoTransacao::proceeding || estado_ == EstadoTransacao::completed)
            a.push_back(Transmitir{});
        return a;
    }
    // This ACK answers a non-2xx final response, so its repetition stops. Further ACKs find
    // Confirmed, match neither branch and are absorbed until Timer I.
    if (estado_ == EstadoTransacao::completed) {
        estado_ = EstadoTransacao::confirmed;
        a.push_back(Desarmar{Timer::G});
        a.push_back(Desarmar{Timer::H});
        armar_ou_encerrar(a, Timer::I);
    } else if (estado_ == EstadoTransacao::accepted) {
        // The ACK of a 2xx is for the TU; the state stays Accepted until Timer L.
        a.push_back(EntregarAoTu{});
    }
    return a;
}

Acoes ServidorInvite::ao_responder(std::uint16_t status) {
    Acoes a;
    // Only the first final response counts: a second one gives an empty list and nothing is sent.
    if (estado_ != EstadoTransacao::proceeding) return a;
    a.push_back(Transmitir{});
    if (status < 200) return a;
    if (status < 300) {
        estado_ = EstadoTransacao::accepted;
        // No Timer G here: the machine sends a 2xx once, and repeating it until the ACK comes is
        // left to the TU (RFC 6026).
        a.push_back(Armar{Timer::L, tabela_.inicial(Timer::L, confiavel_)});
        return a;
    }
    estado_ = EstadoTransacao::completed;
    if (!confiavel_) {
        retransmissao_ = tabela_.inicial(Timer::G, false);
        a.push_back(Armar{Timer::G, retransmissao_});
    }
    // Armed on a reliable transport too, since the ACK can fail to come there as well.
    a.push_back(Armar{Timer::H, tabela_.inicial(Timer::H, confiavel_)});
    return a;
}

Acoes ServidorInvite::ao_expirar(Timer t) {
    Acoes a;
    switch (t) {
        case Timer::G:
            if (estado_ != EstadoTransacao::completed) break;
            a.push_back(Transmitir{});
            // Grows only up to T2: with the defaults, 500, 1000, 2000, 4000, 4000 ms.
            retransmissao_ = tabela_.proximo(Timer::G, retransmissao_);
            a.push_back(Armar{Timer::G, retransmissao_});
            break;
        case Timer::H:
            if (estado_ != EstadoTransacao::completed) break;
            a.push_back(Desarmar{Timer::G});
            a.push_back(Falhar{ErroTransacao::timeout});
            terminar(a);
            break;
        case Timer::I:
            if (estado_ == EstadoTransacao::confirmed) terminar(a);
            break;
        case Timer::L:
            if (estado_ == EstadoTransacao::accepted) terminar(a);
            break;
        default: break;
    }
    return a;
}

Acoes ServidorInvite::ao_erro_transporte() {
    Acoes a;
    // Unlike the clients, it reports the failure in any live state, even after the final response
    // was sent.
    if (!terminada()) {
        a.push_back(Falhar{ErroTransacao::transporte});
        terminar(a);
    }
    return a;
}

// ---- servidor não-INVITE ----

Acoes ServidorNaoInvite::iniciar() {
    // Nothing is sent at the start, not even a 100. The time counts from here, and a provisional
    // response from the TU does not restart it.
    return {Armar{Timer::sem_resposta, tabela_.inicial(Timer::sem_resposta, confiavel_)}};
}

Acoes ServidorNaoInvite::ao_receber_requisicao() {
    // Em Trying a repetição é absorvida (ainda não há resposta para repetir).
    if (estado_ == EstadoTransacao::proceeding || estado_ == EstadoTransacao::completed)
        return {Transmitir{}};
    return {};
}

Acoes ServidorNaoInvite::ao_responder(std::uint16_t status) {
    Acoes a;
    if (estado_ != EstadoTransacao::trying && estado_ != EstadoTransacao::proceeding) return a;
    a.push_back(Transmitir{});
    if (status < 200) {
        estado_ = EstadoTransacao::proceeding;
        return a;
    }
    estado_ = EstadoTransacao::completed;
    a.push_back(Desarmar{Timer::sem_resposta});
    armar_ou_encerrar(a, Timer::J);
    return a;
}

// The expiry of sem_resposta asks for a 500 but leaves the state alone; Completed is reached only
// through ao_responder with a final status.
Acoes ServidorNaoInvite::ao_expirar(Timer t) {
    Acoes a;
    if (t == Timer::sem_resposta &&
        (estado_ == EstadoTransacao::trying || estado_ == EstadoTransacao::proceeding))
        a.push_back(ResponderSozinho{500});
    else if (t == Timer::J && estado_ == EstadoTransacao::completed)
        terminar(a);
    return a;
}

Acoes ServidorNaoInvite::ao_erro_transporte() {
    Acoes a;
    // Ends without Falhar, unlike the INVITE server.
    if (!terminada()) terminar(a);
    return a;
}

}  // namespace brivo::sip::pilha
