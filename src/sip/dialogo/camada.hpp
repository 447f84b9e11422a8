#pragma once
// A camada de diálogos sobre o endpoint: a tabela dos diálogos vivos, o INVITE nosso com os
// diálogos que ele cria (UAC), o INVITE do par (UAS) e os pedidos dentro de um diálogo.
//
// Tudo o que é estado da camada e dos diálogos vive no strand do endpoint, sem trava: os ganchos
// do endpoint (ACK, 487, 2xx tardio) já chegam nele, os pedidos de dentro de um diálogo a própria
// camada lê da fila deles no endpoint, no strand, assim que chegam, e o que vem de outro executor
// (tocar, aceitar, rejeitar, bye, requisicao, cancelar) entra nele por co_spawn. O agente só vê,
// pela porta (proximo_convite), os INVITEs novos; todo 481 a um pedido sem diálogo sai daqui. Só a
// fase e o id de cada diálogo são lidos de qualquer thread, como instantâneos.
//
// Toda transação cliente roda numa tarefa da própria pilha (no strand); quem pede espera uma
// ponta do desfecho. Desistir da espera (um prazo de quem chama) não larga a transação: um 2xx
// tardio a um re-INVITE ainda recebe ACK, um 487 tardio ainda é absorvido. Cada diálogo publica as
// suas mudanças e os pedidos do par num canal ilimitado de eventos.

#include "nucleo/canal.hpp"
#include "nucleo/resultado.hpp"
#include "sip/dialogo/dialogo.hpp"
#include "sip/pilha/credenciais.hpp"
#include "sip/pilha/endpoint.hpp"
#include "sip/pilha/uri.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivo::sip::dialogo {

using pilha::Cabecalho;
using pilha::TransacaoServidor;

/// O que o dono de um diálogo vê, na ordem em que acontece.
enum class TipoEvento : std::uint8_t {
    calling, trying, early, wait_ack, confirmed,
    updated,  // re-INVITE do par
    publish, notify, refer, message, info, options,
    ack,  // ACK com corpo: a resposta do par à oferta do nosso 2xx a um re-INVITE dele sem SDP
    terminated,
};
std::string_view nome_evento(TipoEvento t);

struct EventoDialogo {
    TipoEvento tipo;
    /// Nos pedidos do par: a transação que os responde (e, nela, a requisição). Em terminated
    /// por um BYE do par: a transação do BYE, que a camada responde 200.
    std::shared_ptr<TransacaoServidor> transacao;
    /// Em terminated: por que o diálogo acabou. Em ack: o corpo que o ACK trouxe.
    std::string motivo;
};
using EmissorEventos = nucleo::EmissorIlimitado<EventoDialogo>;

class CamadaDialogos;

/// Resultado de um pedido dentro do diálogo: a resposta final, ou nada quando o diálogo não
/// estava estabelecido (nada foi enviado).
using RespostaNoDialogo = nucleo::Resultado<std::optional<Mensagem>, ErroSip>;
using Concluido = nucleo::Resultado<void, ErroSip>;

/// O que há em comum entre os diálogos cliente e servidor de um INVITE. Os métodos protegidos
/// rodam só no strand da camada.
class DialogoConvite : public std::enable_shared_from_this<DialogoConvite> {
public:
    virtual ~DialogoConvite() = default;

    /// Instantâneo da fase, de qualquer thread.
    Fase fase() const { return fase_.load(std::memory_order_acquire); }
    /// Instantâneo da chave na tabela (Call-ID e tags), de qualquer thread.
    std::optional<IdDialogo> id() const;
    /// A nossa URI de contato no diálogo, como vai no Contact (fixa desde a criação).
    const std::optional<std::string>& contato() const { return contato_; }

    /// BYE no diálogo. Conclui quando a transação do BYE acaba; sem diálogo estabelecido (no
    /// servidor: nem estabelecido nem esperando o ACK) não envia nada e conclui com sucesso. No
    /// servidor esperando o ACK, o BYE sai quando o ACK chegar (ou quando ele faltar). Com um BYE
    /// já em curso, não sai outro: conclui com o desfecho dele. Retoma no executor de quem chama;
    /// cancelar só abandona a espera.
    asio::awaitable<Concluido> bye();
    /// Um pedido novo no diálogo (re-INVITE, REFER, INFO…) com cabeçalhos extras e corpo.
    /// O ACK de um 2xx a um re-INVITE é da pilha, também para cada 2xx repetido. Conclui uma vez,
    /// com a resposta final; retoma no executor de quem chama; cancelar só abandona a espera.
    asio::awaitable<RespostaNoDialogo> requisicao(std::string metodo, std::vector<Cabecalho> extras,
                                                  std::string corpo = {});

protected:
    DialogoConvite(std::shared_ptr<CamadaDialogos> camada, EmissorEventos eventos,
                   std::optional<pilha::CredencialDigest> credencial, std::optional<std::string> contato);
    /// O diálogo estabelecido (ou precoce, no servidor), ou nada.
    virtual Dialogo* dialogo() = 0;
    void publicar(TipoEvento t, std::string motivo = {}, std::shared_ptr<TransacaoServidor> tx = {});
    /// Encerra (uma vez): sai da tabela e publica terminated.
    void terminar(std::string motivo, std::shared_ptr<TransacaoServidor> tx = {});
    virtual void ao_terminar() {}
    void mudar_fase(Fase f) { fase_.store(f, std::memory_order_release); }
    /// Re-chaveia a entrada da tabela (o diálogo precoce ganhou a tag do par).
    void rechavear(const IdDialogo& nova);
    /// Envia `req` numa transação e acompanha até o fim (autenticação, ACK dos 2xx, 481/408).
    asio::awaitable<void> executar_pedido(Mensagem req, nucleo::EmissorUnico<RespostaNoDialogo> desfecho);
    asio::awaitable<void> executar_bye(nucleo::EmissorUnico<Concluido> fim);
    /// O pedido montado (e o re-INVITE marcado pendente), ou nada sem diálogo estabelecido.
    std::optional<Mensagem> preparar(std::string metodo, std::vector<Cabecalho> extras, std::string corpo);
    /// Um pedido do par que casou com este diálogo: responde o que a pilha responde sozinha
    /// (decidir_pedido) e publica o resto como evento com a transação.
    void processar(std::shared_ptr<TransacaoServidor> transacao);
    /// Um ACK do par com a chave deste diálogo.
    virtual void receber_ack(const Mensagem& ack);
    void conferir_strand(const char* onde) const;

    friend class CamadaDialogos;
    std::weak_ptr<CamadaDialogos> camada_;
    EmissorEventos eventos_;
    std::optional<pilha::CredenciaisPorRealm> credenciais_;
    bool reinvite_pendente_ = false;
    const std::optional<std::string> contato_;
    std::optional<IdDialogo> chave_;  // a chave na tabela
    /// Os que esperam o BYE em curso (o primeiro o envia).
    std::optional<std::vector<nucleo::EmissorUnico<Concluido>>> bye_em_curso_;

private:
    std::atomic<Fase> fase_{Fase::calling};
    std::atomic<std::shared_ptr<const IdDialogo>> id_visivel_;
};

/// O INVITE nosso (UAC).
class DialogoCliente : public DialogoConvite {
public:
    /// CANCEL do INVITE (§9.1): só depois de uma resposta provisória (espera por ela), com o
    /// Via e as rotas do INVITE em curso (o autenticado, quando houve desafio). Se o diálogo já
    /// se confirmou, faz BYE. Conclui quando essa troca acaba; retoma no executor de quem chama.
    asio::awaitable<Concluido> cancelar();

private:
    friend class CamadaDialogos;
    DialogoCliente(std::shared_ptr<CamadaDialogos> camada, EmissorEventos eventos,
                   std::optional<pilha::CredencialDigest> credencial, std::optional<std::string> contato)
        : DialogoConvite(std::move(camada), std::move(eventos), std::move(credencial), std::move(contato)) {}
    Dialogo* dialogo() override { return dialogo_ ? &*dialogo_ : nullptr; }
    asio::awaitable<void> conduzir(Mensagem invite, IdDialogo chave, nucleo::EmissorUnico<RespostaNoDialogo> desfecho);
    asio::awaitable<void> executar_cancel(nucleo::EmissorUnico<Concluido> fim);
    /// O BYE de um 2xx que não vira o nosso diálogo, repetido com credenciais a cada desafio.
    asio::awaitable<void> encerrar_ramo(Mensagem bye);
    /// Uma resposta ao INVITE (da transação ou um 2xx que chegou depois dela).
    void ao_receber(const Mensagem& resposta);
    void acordar_provisoria(bool houve);

    std::optional<ConviteCliente> convite_;
    std::optional<Dialogo> dialogo_;
    bool cancelar_pedido_ = false;
    bool final_recebido_ = false;
    std::vector<nucleo::EmissorUnico<bool>> esperando_provisoria_;
};

/// O INVITE do par (UAS): a tarefa fina em volta de ConviteServidor, com o timer dele e a
/// transação do INVITE.
class DialogoServidor : public DialogoConvite {
public:
    /// 180 Ringing (só antes de uma resposta final). Retoma no executor de quem chama.
    asio::awaitable<Concluido> tocar();
    /// 200 OK com os cabeçalhos extras e o corpo; o diálogo espera o ACK, repetindo o 200.
    asio::awaitable<Concluido> aceitar(std::vector<Cabecalho> extras, std::string corpo);
    /// Recusa com o status (≥ 300).
    asio::awaitable<Concluido> rejeitar(std::uint16_t status);

private:
    friend class CamadaDialogos;
    friend class DialogoConvite;
    DialogoServidor(std::shared_ptr<CamadaDialogos> camada, EmissorEventos eventos, std::optional<std::string> contato,
                    std::shared_ptr<TransacaoServidor> invite, ConviteServidor maquina);
    Dialogo* dialogo() override { return &maquina_.dialogo(); }
    Concluido responder_invite(std::uint16_t status, std::vector<Cabecalho> extras, std::string corpo);
    asio::awaitable<Concluido> responder_no_strand(std::uint16_t status, std::vector<Cabecalho> extras,
                                                   std::string corpo);
    /// Publica o que a máquina decidiu e cumpre o que ela pede (repetir o 2xx, BYE, o timer).
    void executar(ConviteServidor::Saida s);
    void armar(ConviteServidor::Instante prazo);
    void receber_ack(const Mensagem& ack) override;
    void ao_cancelado();
    void ao_terminar() override;

    std::shared_ptr<TransacaoServidor> invite_;
    ConviteServidor maquina_;
    asio::steady_timer timer_;
    std::vector<nucleo::EmissorUnico<bool>> esperando_ack_;
};

/// As opções de um INVITE nosso.
struct OpcoesConvite {
    pilha::UriSip destino;   // Request-URI e To
    pilha::UriSip origem;    // From
    pilha::UriSip contato;   // Contact
    std::string tipo_conteudo = "application/sdp";
    std::string corpo;
    std::optional<pilha::CredencialDigest> credencial;
};

struct ConviteIniciado {
    std::shared_ptr<DialogoCliente> dialogo;
    /// Conclui quando a transação do INVITE acaba: a resposta final (ou nada) ou o erro.
    nucleo::ReceptorUnico<RespostaNoDialogo> desfecho;
};

class CamadaDialogos : public std::enable_shared_from_this<CamadaDialogos> {
public:
    /// A camada sobre `endpoint`, no strand dele; liga os ganchos do endpoint.
    static std::shared_ptr<CamadaDialogos> criar(std::shared_ptr<pilha::Endpoint> endpoint);

    /// Cria o diálogo cliente e inicia no strand a tarefa do INVITE (que o põe na tabela antes de
    /// enviar); volta na hora, de qualquer thread.
    nucleo::Resultado<ConviteIniciado, ErroSip> convidar(OpcoesConvite opcoes, EmissorEventos eventos);

    /// A porta do agente: lê do endpoint os pedidos de fora de um diálogo, responde os avulsos
    /// (200; CANCEL sem INVITE pendente, 481; INVITE sem tag no From, 481) e conclui com o
    /// próximo INVITE novo (sem tag no To), ou vazio quando o endpoint fechou. Os de dentro de um
    /// diálogo nunca passam por aqui: a camada os lê ela mesma (que responde o que a pilha
    /// responde sozinha e publica o resto; com tag de diálogo que não existe, 481 ao INVITE e 200
    /// aos outros). Um leitor só; retoma no executor de quem chama. Cancelar abandona a espera
    /// sem perder pedido.
    asio::awaitable<std::optional<std::shared_ptr<TransacaoServidor>>> proximo_convite();

    /// O diálogo servidor de um INVITE recebido sem tag no To (tag local da transação, alvo do
    /// Contact, rotas do Record-Route), já na tabela. Falha para INVITE com tag no To (um
    /// re-INVITE que não casou com diálogo algum), sem tag no From ou de que não sai diálogo; a
    /// transação então já recebeu 481 daqui. Retoma no executor de quem chama.
    asio::awaitable<nucleo::Resultado<std::shared_ptr<DialogoServidor>, ErroSip>> servidor(
        std::shared_ptr<TransacaoServidor> invite, EmissorEventos eventos,
        std::optional<pilha::UriSip> contato = std::nullopt);

    /// Instantâneo de quantos diálogos há na tabela, de qualquer thread.
    std::size_t quantos() const { return quantos_.load(std::memory_order_acquire); }

    const std::shared_ptr<pilha::Endpoint>& endpoint() const { return endpoint_; }
    /// O strand da camada (o do endpoint).
    const asio::any_io_executor& executor() const { return strand_; }

private:
    explicit CamadaDialogos(std::shared_ptr<pilha::Endpoint> ep);
    friend class DialogoConvite;
    friend class DialogoCliente;
    friend class DialogoServidor;
    /// A tarefa que lê, no strand, a fila dos pedidos de dentro de um diálogo no endpoint.
    void abrir_porta();
    /// Um pedido com tag no To: ao diálogo dele, ou, sem diálogo, como sem_dialogo.
    void rotear_no_dialogo(std::shared_ptr<TransacaoServidor> tx);
    /// Um pedido que não casou com diálogo: o INVITE novo volta para quem lê; o resto é
    /// respondido aqui.
    std::shared_ptr<TransacaoServidor> sem_dialogo(std::shared_ptr<TransacaoServidor> tx);
    /// O 481 a um pedido sem diálogo, com a linha de log dele.
    static void recusar_sem_dialogo(const std::shared_ptr<TransacaoServidor>& tx, const ErroSip& erro);
    nucleo::Resultado<std::shared_ptr<DialogoServidor>, ErroSip> criar_servidor(
        std::shared_ptr<TransacaoServidor> invite, EmissorEventos eventos, std::optional<pilha::UriSip> contato);
    void ligar_ganchos();
    void inserir(const IdDialogo& id, std::shared_ptr<DialogoConvite> d);
    void remover(const IdDialogo& id, const DialogoConvite* d);
    std::shared_ptr<DialogoConvite> buscar_id(const IdDialogo& id) const;
    /// O diálogo cliente do INVITE de `id`, com essa tag do par ou, não havendo, com outra.
    std::shared_ptr<DialogoCliente> cliente_de(const IdDialogo& id) const;
    void conferir_strand(const char* onde) const;

    std::shared_ptr<pilha::Endpoint> endpoint_;
    asio::any_io_executor strand_;
    std::map<IdDialogo, std::shared_ptr<DialogoConvite>> tabela_;  // só no strand
    std::atomic<std::size_t> quantos_{0};
};

}  // namespace brivo::sip::dialogo
