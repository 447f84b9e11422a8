#pragma once
// As máquinas de estado das transações SIP (RFC 3261 §17, com o estado Accepted de
// RFC 6026). Cada máquina recebe eventos (início, mensagem, timer, erro de transporte) e
// devolve ações; quem tem o socket e os timers as executa. Aqui não há rede nem relógio.

#include "sip/pilha/temporizador.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brivo::sip::pilha {

enum class EstadoTransacao : std::uint8_t {
    calling, trying, proceeding, completed, accepted, confirmed, terminated,
};
std::string_view nome_estado(EstadoTransacao e);

enum class ErroTransacao : std::uint8_t { timeout, transporte };

/// Enviar de novo a mensagem da transação: a requisição (cliente) ou a última resposta
/// (servidor). Na primeira vez é o envio original.
struct Transmitir {};
/// Cliente INVITE: mandar o ACK da resposta final não-2xx (§17.1.1.3).
struct EnviarAck {};
/// Servidor INVITE: mandar "100 Trying" (§17.2.1: o TU pode demorar mais de 200 ms).
struct EnviarTrying {};
/// Servidor não-INVITE sem resposta do TU no prazo: responder este status sozinho.
struct ResponderSozinho { std::uint16_t status; };
struct Armar { Timer timer; Milis duracao; };
struct Desarmar { Timer timer; };
/// Passar a mensagem que acabou de chegar ao TU.
struct EntregarAoTu {};
/// A transação falhou sem resposta final (o TU que espera recebe o erro).
struct Falhar { ErroTransacao erro; };
/// Fim: a transação sai da tabela.
struct Encerrar {};

using Acao = std::variant<Transmitir, EnviarAck, EnviarTrying, ResponderSozinho, Armar, Desarmar,
                          EntregarAoTu, Falhar, Encerrar>;
using Acoes = std::vector<Acao>;

/// O que as máquinas têm em comum: estado, confiabilidade do transporte e os intervalos de
/// retransmissão em curso.
class MaquinaTransacao {
public:
    EstadoTransacao estado() const { return estado_; }
    bool terminada() const { return estado_ == EstadoTransacao::terminated; }

protected:
    MaquinaTransacao(EstadoTransacao inicial, bool confiavel, const TabelaTimers& tabela)
        : estado_(inicial), confiavel_(confiavel), tabela_(tabela) {}
    /// Arma `t` com o valor da tabela; com valor zero, o timer dispara já (encerra).
    void armar_ou_encerrar(Acoes& acoes, Timer t);
    void terminar(Acoes& acoes) {
        estado_ = EstadoTransacao::terminated;
        acoes.push_back(Encerrar{});
    }

    EstadoTransacao estado_;
    bool confiavel_;
    TabelaTimers tabela_;
    Milis retransmissao_{0};
};

/// Cliente INVITE (§17.1.1, RFC 6026 §7.2).
class ClienteInvite : public MaquinaTransacao {
public:
    ClienteInvite(bool confiavel, const TabelaTimers& tabela = {})
        : MaquinaTransacao(EstadoTransacao::calling, confiavel, tabela) {}
    Acoes iniciar();
    Acoes ao_receber_resposta(std::uint16_t status);
    Acoes ao_expirar(Timer t);
    Acoes ao_erro_transporte();
};

/// Cliente não-INVITE (§17.1.2).
class ClienteNaoInvite : public MaquinaTransacao {
public:
    ClienteNaoInvite(bool confiavel, const TabelaTimers& tabela = {})
        : MaquinaTransacao(EstadoTransacao::trying, confiavel, tabela) {}
    Acoes iniciar();
    Acoes ao_receber_resposta(std::uint16_t status);
    Acoes ao_expirar(Timer t);
    Acoes ao_erro_transporte();
};

/// Servidor INVITE (§17.2.1, RFC 6026 §7.1).
class ServidorInvite : public MaquinaTransacao {
public:
    ServidorInvite(bool confiavel, const TabelaTimers& tabela = {})
        : MaquinaTransacao(EstadoTransacao::proceeding, confiavel, tabela) {}
    Acoes iniciar();
    /// Uma requisição que casou com a transação: o INVITE repetido ou o ACK.
    Acoes ao_receber_requisicao(bool eh_ack);
    /// O TU respondeu com `status` (a resposta já é a mensagem da transação).
    Acoes ao_responder(std::uint16_t status);
    Acoes ao_expirar(Timer t);
    Acoes ao_erro_transporte();
};

/// Servidor não-INVITE (§17.2.2).
class ServidorNaoInvite : public MaquinaTransacao {
public:
    ServidorNaoInvite(bool confiavel, const TabelaTimers& tabela = {})
        : MaquinaTransacao(EstadoTransacao::trying, confiavel, tabela) {}
    Acoes iniciar();
    Acoes ao_receber_requisicao();
    Acoes ao_responder(std::uint16_t status);
    Acoes ao_expirar(Timer t);
    Acoes ao_erro_transporte();
};

}  // namespace brivo::sip::pilha
