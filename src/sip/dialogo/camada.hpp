#pragma once
// A camada de diálogos sobre o endpoint: a tabela dos diálogos vivos, o INVITE nosso com os
// diálogos que ele cria (UAC), o INVITE do par (UAS) e os pedidos dentro de um diálogo.
//
// Toda transação cliente roda numa tarefa da própria pilha (no executor do endpoint); quem pede
// espera uma ponta do desfecho. Desistir da espera (um prazo de quem chama) não larga a
// transação: um 2xx tardio a um re-INVITE ainda recebe ACK, um 487 tardio ainda é absorvido.
// Cada diálogo publica as suas mudanças e os pedidos do par num canal ilimitado de eventos.

#include "nucleo/canal.hpp"
#include "nucleo/resultado.hpp"
#include "sip/dialogo/dialogo.hpp"
#include "sip/pilha/credenciais.hpp"
#include "sip/pilha/endpoint.hpp"
#include "sip/pilha/uri.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <map>
#include <memory>
#include <mutex>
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
    /// Nos pedidos do par: a transação que os responde (e, nela, a requisição).
    std::shared_ptr<TransacaoServidor> transacao;
    /// Em terminated: por que o diálogo acabou. Em ack: o corpo que o ACK trouxe.
    std::string motivo;
};
using EmissorEventos = nucleo::EmissorIlimitado<EventoDialogo>;

class CamadaDialogos;

/// Resultado de um pedido dentro do diálogo: a resposta final, ou nada quando o diálogo não
/// estava estabelecido (nada foi enviado).
using RespostaNoDialogo = nucleo::Resultado<std::optional<Mensagem>, ErroSip>;

/// O que há em comum entre os diálogos cliente e servidor de um INVITE.
class DialogoConvite : public std::enable_shared_from_this<DialogoConvite> {
public:
    virtual ~DialogoConvite() = default;

    Fase fase() const;
    std::optional<IdDialogo> id() const;
    /// A nossa URI de contato no diálogo, como vai no Contact.
    std::optional<std::string> contato() const;

    /// BYE no diálogo. Conclui quando a transação do BYE acaba; sem diálogo estabelecido (no
    /// servidor: nem estabelecido nem esperando o ACK) não envia nada e conclui com sucesso. No
    /// servidor esperando o ACK, o BYE sai quando o ACK chegar (ou quando ele faltar).
    asio::awaitable<nucleo::Resultado<void, ErroSip>> bye();
    /// Um pedido novo no diálogo (re-INVITE, REFER, INFO…) com cabeçalhos extras e corpo.
    /// O ACK de um 2xx a um re-INVITE é da pilha, também para cada 2xx repetido.
    asio::awaitable<RespostaNoDialogo> requisicao(std::string metodo, std::vector<Cabecalho> extras,
                                                  std::string corpo = {});
    /// Um pedido do par que casou com este diálogo: responde o que a pilha responde sozinha
    /// (500 ao CSeq menor, 491 a re-INVITE durante o nosso, 481 a INVITE num diálogo encerrado,
    /// 200 ao BYE) e publica o resto como evento com a transação.
    void processar(std::shared_ptr<TransacaoServidor> transacao);

protected:
    DialogoConvite(std::shared_ptr<CamadaDialogos> camada, EmissorEventos eventos,
                   std::optional<pilha::CredencialDigest> credencial);
    void publicar(TipoEvento t, std::string motivo = {}, std::shared_ptr<TransacaoServidor> tx = {});
    /// Encerra (uma vez): sai da tabela e publica terminated.
    void terminar_sem_trava(std::string motivo, std::vector<EventoDialogo>& eventos);
    void entregar(std::vector<EventoDialogo> eventos);
    /// Envia `req` numa transação e acompanha até o fim (autenticação, ACK dos 2xx, 481/408).
    asio::awaitable<void> executar_pedido(Mensagem req, nucleo::EmissorUnico<RespostaNoDialogo> desfecho);
    asio::awaitable<void> executar_bye(nucleo::EmissorUnico<nucleo::Resultado<void, ErroSip>> fim);
    /// O pedido montado (e o re-INVITE marcado pendente), ou nada sem diálogo estabelecido.
    std::optional<Mensagem> preparar(std::string metodo, std::vector<Cabecalho> extras, std::string corpo);
    /// Re-chaveia a entrada da tabela (o diálogo precoce ganhou a tag do par).
    void rechavear_sem_trava(const IdDialogo& nova);
    /// O ACK de um 2xx nosso neste diálogo (o primeiro, que parou as repetições do 2xx).
    void receber_ack(const Mensagem& ack);

    friend class CamadaDialogos;
    std::weak_ptr<CamadaDialogos> camada_;
    mutable std::mutex m_;
    Fase fase_ = Fase::calling;
    std::optional<Dialogo> dialogo_;  // sob m_
    EmissorEventos eventos_;
    std::optional<pilha::CredenciaisPorRealm> credenciais_;
    bool reinvite_pendente_ = false;
    std::optional<std::string> contato_;
    std::optional<IdDialogo> chave_;  // sob m_: a chave na tabela
};

/// O INVITE nosso (UAC).
class DialogoCliente : public DialogoConvite {
public:
    /// CANCEL do INVITE (§9.1): só depois de uma resposta provisória (espera por ela), com o
    /// Via e as rotas do INVITE em curso (o autenticado, quando houve desafio). Se o diálogo já
    /// se confirmou, faz BYE. Conclui quando essa troca acaba.
    asio::awaitable<nucleo::Resultado<void, ErroSip>> cancelar();

private:
    friend class CamadaDialogos;
    using DialogoConvite::DialogoConvite;
    asio::awaitable<void> conduzir(Mensagem invite, nucleo::EmissorUnico<RespostaNoDialogo> desfecho);
    asio::awaitable<void> executar_cancel(nucleo::EmissorUnico<nucleo::Resultado<void, ErroSip>> fim);
    /// O BYE de um 2xx que não vira o nosso diálogo, repetido com credenciais a cada desafio.
    asio::awaitable<void> encerrar_ramo(Mensagem bye);
    /// Uma resposta ao INVITE (da transação ou um 2xx que chegou depois dela).
    void ao_receber(const Mensagem& resposta, std::vector<EventoDialogo>& eventos);
    void acordar_provisoria(bool houve);

    std::optional<ConviteCliente> convite_;  // sob m_
    bool cancelar_pedido_ = false;
    bool final_recebido_ = false;
    std::vector<nucleo::EmissorUnico<bool>> esperando_provisoria_;
};

/// O INVITE do par (UAS).
class DialogoServidor : public DialogoConvite {
public:
    /// 180 Ringing (só antes de uma resposta final).
    nucleo::Resultado<void, ErroSip> tocar();
    /// 200 OK com os cabeçalhos extras e o corpo; o diálogo espera o ACK.
    nucleo::Resultado<void, ErroSip> aceitar(std::vector<Cabecalho> extras, std::string corpo);
    /// Recusa com o status (≥ 300).
    nucleo::Resultado<void, ErroSip> rejeitar(std::uint16_t status);

private:
    friend class CamadaDialogos;
    friend class DialogoConvite;
    using DialogoConvite::DialogoConvite;
    nucleo::Resultado<void, ErroSip> responder_invite(std::uint16_t status, std::vector<Cabecalho> extras,
                                                      std::string corpo);
    void ao_ack();
    void ao_cancelado();
    void ao_sem_ack();

    std::shared_ptr<TransacaoServidor> invite_;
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
    /// A camada sobre `endpoint`; as suas tarefas rodam em `ex`. Liga os ganchos do endpoint.
    static std::shared_ptr<CamadaDialogos> criar(asio::any_io_executor ex,
                                                 std::shared_ptr<pilha::Endpoint> endpoint);

    /// Cria o diálogo cliente (já na tabela) e inicia a tarefa do INVITE; volta na hora.
    nucleo::Resultado<ConviteIniciado, ErroSip> convidar(OpcoesConvite opcoes, EmissorEventos eventos);
    /// O diálogo servidor de um INVITE recebido sem tag no To (tag local da transação, alvo do
    /// Contact, rotas do Record-Route), já na tabela. Falha para INVITE com tag no To (um
    /// re-INVITE que não casou com diálogo algum) ou sem tag no From.
    nucleo::Resultado<std::shared_ptr<DialogoServidor>, ErroSip> servidor(
        std::shared_ptr<TransacaoServidor> invite, EmissorEventos eventos,
        std::optional<pilha::UriSip> contato = std::nullopt);

    /// O diálogo de uma requisição recebida (Call-ID, tag do To como local, do From como remota).
    std::shared_ptr<DialogoConvite> buscar(const Mensagem& req) const;
    std::size_t quantos() const;

    const std::shared_ptr<pilha::Endpoint>& endpoint() const { return endpoint_; }
    const asio::any_io_executor& executor() const { return ex_; }

private:
    CamadaDialogos(asio::any_io_executor ex, std::shared_ptr<pilha::Endpoint> ep)
        : ex_(std::move(ex)), endpoint_(std::move(ep)) {}
    friend class DialogoConvite;
    friend class DialogoCliente;
    friend class DialogoServidor;
    void inserir(const IdDialogo& id, std::shared_ptr<DialogoConvite> d);
    void remover(const IdDialogo& id, const DialogoConvite* d);
    std::shared_ptr<DialogoConvite> buscar_id(const IdDialogo& id) const;
    /// O diálogo cliente do INVITE de `id`, com essa tag do par ou, não havendo, com outra.
    std::shared_ptr<DialogoCliente> cliente_de(const IdDialogo& id) const;

    asio::any_io_executor ex_;
    std::shared_ptr<pilha::Endpoint> endpoint_;
    mutable std::mutex m_;
    std::map<IdDialogo, std::shared_ptr<DialogoConvite>> tabela_;
};

}  // namespace brivo::sip::dialogo
