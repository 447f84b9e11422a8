#pragma once
// O estado de um diálogo SIP (RFC 3261 §12) e a sessão de um INVITE nosso (§13.2.2): funções
// puras que recebem mensagens e devolvem mensagens a enviar e eventos a publicar. Aqui não há
// rede, relógio nem transação; quem tem o endpoint executa o que estas classes pedem.

#include "nucleo/resultado.hpp"
#include "sip/pilha/erro_sip.hpp"
#include "sip/pilha/mensagem.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::sip::dialogo {

using pilha::ErroSip;
using pilha::Mensagem;

/// Identidade de um diálogo (§12): Call-ID, a nossa tag e a do par.
struct IdDialogo {
    std::string call_id;
    std::string tag_local;
    std::string tag_remota;
    auto operator<=>(const IdDialogo&) const = default;
};

/// O identificador de uma requisição recebida: a tag do To é a nossa, a do From a do par.
/// Vazio quando falta Call-ID ou a tag do From.
std::optional<IdDialogo> id_de_requisicao_recebida(const Mensagem& req);
/// O de uma resposta a uma requisição nossa: a tag do From é a nossa, a do To a do par.
std::optional<IdDialogo> id_de_resposta(const Mensagem& resposta);

/// Os estados e eventos que o dono de um diálogo vê, na ordem em que podem acontecer.
enum class Fase : std::uint8_t {
    calling, trying, early, wait_ack, confirmed, terminated,
};
std::string_view nome_fase(Fase f);

/// Erros do diálogo na forma que sobe aos comandos ("Dialog error: …").
ErroSip erro_dialogo(std::string texto, std::string detalhe = {});

/// Um diálogo estabelecido (ou precoce): as partes de §12.1 e as regras de §12.2.
class Dialogo {
public:
    /// Do nosso INVITE e de uma resposta 101–299 com tag no To (§12.1.2): rotas do
    /// Record-Route em ordem inversa, alvo remoto do Contact.
    static nucleo::Resultado<Dialogo, ErroSip> como_uac(const Mensagem& invite, const Mensagem& resposta);
    /// De um INVITE recebido, com a nossa tag (§12.1.1): rotas do Record-Route em ordem.
    static nucleo::Resultado<Dialogo, ErroSip> como_uas(const Mensagem& invite, std::string tag_local);

    const IdDialogo& id() const { return id_; }
    const std::string& alvo_remoto() const { return alvo_; }
    const std::vector<std::string>& rotas() const { return rotas_; }
    std::uint32_t cseq_local() const { return cseq_local_; }
    /// O próximo número do CSeq local (a retentativa de um pedido desafiado).
    std::uint32_t novo_cseq() { return ++cseq_local_; }

    /// Uma requisição nova no diálogo (§12.2.1.1): CSeq local +1, Request-URI e Route pelas
    /// regras de roteamento livre (";lr") ou estrito; From e To com as tags.
    Mensagem requisicao(std::string metodo);
    /// O ACK de um 2xx ao INVITE de CSeq `numero` (§13.2.2.4): mesmo número, método ACK, mesmas
    /// rotas. Não muda o CSeq local.
    Mensagem ack(std::uint32_t numero) const;

    /// Uma requisição do par no diálogo (§12.2.2): 0 quando aceita; 500 quando o CSeq é menor
    /// que o último visto. ACK e CANCEL não contam para o CSeq.
    std::uint16_t receber(const Mensagem& req);
    /// Troca o alvo remoto pelo Contact da mensagem (re-INVITE ou 2xx dele, §12.2).
    void atualizar_alvo(const Mensagem& m);
    /// As rotas e o alvo tomados de um 2xx: o 2xx define o diálogo, não o 1xx (§13.2.2.4).
    void confirmar_com(const Mensagem& resposta_2xx);
    /// Um ACK do par a um 2xx nosso: true só no primeiro de cada CSeq. O par manda outro ACK a
    /// cada repetição do 2xx que o alcança, e só o primeiro conta (§13.2.2.4, §13.3.1.4).
    bool ack_novo(const Mensagem& ack);

private:
    friend class ConviteCliente;
    friend class ConviteServidor;
    Dialogo() = default;
    /// Como como_uac, mas sem exigir tag nem Contact: só para o ACK e o BYE de um 2xx recusado.
    static Dialogo montar_uac(const Mensagem& invite, const Mensagem& resposta);
    IdDialogo id_;
    std::string local_;   // From (UAC) ou To (UAS) com a nossa tag, como sai no cabeçalho
    std::string remoto_;  // o outro, com a tag do par
    std::string alvo_;
    std::vector<std::string> rotas_;  // cada uma como valor de Route ("<sip:…;lr>")
    std::uint32_t cseq_local_ = 0;
    std::optional<std::uint32_t> cseq_remoto_;
    std::optional<std::uint32_t> cseq_ultimo_ack_;
};

/// O que fazer com um pedido do par (não ACK) que casou com um diálogo (§12.2.2).
struct DecisaoPedido {
    /// A resposta que a pilha dá sozinha; 0 quando o pedido sobe ao dono do diálogo.
    std::uint16_t status = 0;
    /// BYE: respondido 200, o diálogo acaba.
    bool encerra = false;
};

/// A regra de um pedido do par num diálogo em `fase` (com `dialogo` vazio quando não há um):
/// 481 sem diálogo ou encerrado, 500 ao CSeq menor que o último, 491 ao re-INVITE enquanto o
/// nosso não termina (§14.2), 200 ao BYE (que encerra), 501 ao método que um diálogo não trata;
/// o resto (re-INVITE, REFER, INFO, NOTIFY, MESSAGE, OPTIONS, PUBLISH) sobe ao dono. O re-INVITE e
/// o REFER trocam o alvo remoto pelo Contact deles.
DecisaoPedido decidir_pedido(Dialogo* dialogo, Fase fase, bool reinvite_pendente, const Mensagem& req);

/// O que uma sessão de INVITE pede para fazer.
struct Envio {
    Mensagem mensagem;
};
struct Evento {
    Fase fase;
    std::string motivo;  // em terminated
};

/// Um INVITE nosso com os diálogos que as respostas criam (§13.2.2): os precoces, um por tag
/// do To; o primeiro 2xx confirma o seu; um 2xx de outra tag (bifurcação) é confirmado com ACK
/// e encerrado com BYE (§13.2.2.4). Repetições do 2xx recebem o ACK de novo.
class ConviteCliente {
public:
    /// `invite` como saiu (com o Via do topo: o CANCEL o repete).
    explicit ConviteCliente(Mensagem invite);

    const Mensagem& invite() const { return invite_; }
    /// Troca o INVITE por uma nova tentativa (desafio digest respondido): outro CSeq e Via.
    void reenviado(Mensagem invite);

    struct Saida {
        std::vector<Envio> envios;
        std::vector<Evento> eventos;
    };
    Saida ao_receber(const Mensagem& resposta);
    /// O INVITE terminou sem diálogo confirmado (erro, final não-2xx, CANCEL).
    Saida ao_terminar(std::string motivo);

    /// O CANCEL do INVITE em curso (§9.1): mesma Request-URI, Call-ID, From, To, número do CSeq,
    /// Via do topo e rotas.
    Mensagem cancel() const;

    bool teve_provisoria() const { return provisoria_; }
    bool confirmado() const { return confirmado_.has_value(); }
    bool terminado() const { return terminado_; }
    /// O diálogo confirmado (o do primeiro 2xx).
    Dialogo* dialogo() { return confirmado_ ? &*confirmado_ : nullptr; }

private:
    /// ACK de um 2xx que não vira o nosso diálogo, e BYE na primeira vez que o ramo aparece.
    void recusar_2xx(const Mensagem& resposta, const std::string& tag, Saida& s);

    Mensagem invite_;
    std::uint32_t cseq_ = 0;
    bool provisoria_ = false;
    bool terminado_ = false;
    std::map<std::string, Dialogo> precoces_;  // por tag do To
    std::optional<Dialogo> confirmado_;
    std::set<std::string> recusados_;  // tags do To dos 2xx que já receberam BYE
};

/// O INVITE do par (UAS, §13.3) e o diálogo que ele abre: as fases até a resposta final, o 2xx
/// repetido até o ACK (a cada T1, dobrando até T2, §13.3.1.4) e, sem ACK em 64·T1, o diálogo
/// encerrado com BYE. Sem relógio: cada entrada que depende do tempo recebe `agora`, e a saída diz
/// quando chamar ao_expirar de novo.
class ConviteServidor {
public:
    using Instante = std::chrono::steady_clock::time_point;
    using Duracao = std::chrono::milliseconds;

    /// O diálogo de como_uas, na fase Trying.
    ConviteServidor(Dialogo dialogo, Duracao t1, Duracao t2);

    struct Saida {
        std::vector<Evento> eventos;
        /// Enviar de novo o 2xx dado ao INVITE.
        bool repetir_2xx = false;
        /// O BYE a enviar (o diálogo já está encerrado).
        std::optional<Mensagem> bye;
        /// Quando chamar ao_expirar; vazio quando nada espera o relógio.
        std::optional<Instante> prazo;
    };

    Fase fase() const { return fase_; }
    /// O INVITE ainda não teve resposta final?
    bool pendente() const { return fase_ == Fase::trying || fase_ == Fase::early; }
    Dialogo& dialogo() { return dialogo_; }
    const Dialogo& dialogo() const { return dialogo_; }

    /// O dono respondeu `status` ao INVITE (só com pendente()): 1xx deixa o diálogo precoce,
    /// 2xx o põe à espera do ACK com as repetições armadas, ≥ 300 o encerra.
    Saida ao_responder(std::uint16_t status, Instante agora);
    /// Um ACK do par: o primeiro do nosso 2xx confirma o diálogo e para as repetições.
    Saida ao_ack(const Mensagem& ack);
    /// A pilha respondeu 487 ao INVITE (CANCEL do par): sem resposta final, o diálogo acaba.
    Saida ao_cancelado();
    /// O prazo dado por uma saída venceu (ou não: um `agora` antes dele não faz nada).
    Saida ao_expirar(Instante agora);
    /// O diálogo acabou por outra via (BYE, falha de um pedido): nada mais espera o relógio.
    void encerrado() { fase_ = Fase::terminated; }

private:
    Saida terminar(std::string motivo);
    std::optional<Instante> proximo_prazo() const;

    Dialogo dialogo_;
    Duracao t1_;
    Duracao t2_;
    std::uint32_t cseq_invite_ = 0;
    Fase fase_ = Fase::trying;
    Instante inicio_ack_{};       // quando o 2xx saiu
    Instante proxima_repeticao_{};
    Duracao intervalo_{0};
};

}  // namespace brivo::sip::dialogo
