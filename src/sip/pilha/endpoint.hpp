#pragma once
// O endpoint: um transporte, a tabela de transações (cliente e servidor) com os seus timers e
// o fluxo de requisições novas que chegam. Toda requisição fora de diálogo vai para a central
// pelo transporte da sessão, como por um proxy de saída, mesmo que o domínio SIP resolva para
// outro lugar. Tudo o que é estado do endpoint vive no seu strand.

#include "nucleo/cancelamento.hpp"
#include "nucleo/resultado.hpp"
#include "sip/pilha/endpoint_inspetor.hpp"
#include "sip/pilha/erro_sip.hpp"
#include "sip/pilha/mensagem.hpp"
#include "sip/pilha/temporizador.hpp"
#include "sip/pilha/transacao.hpp"
#include "sip/pilha/transporte.hpp"
#include "sip/pilha/uri.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivo::sip::pilha {

struct OpcoesEndpoint {
    std::string user_agent = "BrivoTui/0.1.12";
    std::vector<std::string> allow;
    std::shared_ptr<InspetorMensagens> inspetor;
    TabelaTimers timers;
    /// Transações servidor vivas, no total e por origem (IP e porta); além disso, 503 sem estado.
    /// A parte de uma origem fica guardada para o endereço exato da central: as outras origens
    /// juntas não passam de `max_transacoes_servidor - max_transacoes_por_origem`. Cheia a parte ou
    /// o total, um INVITE já recusado que só espera o ACK sai para dar a vaga.
    std::size_t max_transacoes_servidor = 512;
    std::size_t max_transacoes_por_origem = 128;
};

/// O endereço em que o outro lado nos vê, lido de received/rport do Via de uma resposta.
struct EnderecoPublico {
    std::string host;
    std::optional<std::uint16_t> porta;

    bool operator==(const EnderecoPublico&) const = default;
};
std::optional<EnderecoPublico> endereco_publico_da_resposta(const Mensagem& resposta);

class Endpoint;
struct EstadoCliente;
struct EstadoServidor;

/// A ponta de quem espera respostas de uma transação cliente. Destruir a ponta não encerra a
/// transação: ela segue com os seus timers, manda o ACK que o protocolo exigir e, num INVITE, um
/// 2xx tardio vai para o receptor do endpoint. Uma espera cancelada não consome resposta: ela
/// fica para a próxima espera.
class TransacaoCliente {
public:
    explicit TransacaoCliente(std::shared_ptr<EstadoCliente> estado);
    ~TransacaoCliente();
    TransacaoCliente(const TransacaoCliente&) = delete;
    TransacaoCliente& operator=(const TransacaoCliente&) = delete;

    /// A requisição como foi enviada (com Via e branch).
    const Mensagem& requisicao() const;
    /// Conclui uma vez com a próxima resposta (provisória ou final), ou com o erro da
    /// transação (Timer B/F, transporte); depois da final, com erro de fim. Retoma no executor
    /// de quem espera. Cancelar só abandona esta espera (conclui com erro e não tira resposta).
    asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> proxima_resposta();
    /// Como proxima_resposta, pulando as provisórias.
    asio::awaitable<nucleo::Resultado<Mensagem, ErroSip>> resposta_final();
    /// Encerra a transação (não só a espera): sai da tabela, os timers param e nada mais é
    /// retransmitido; quem espera recebe o erro de fim. Uma resposta que chegue depois é de
    /// ninguém. De qualquer thread; sem efeito numa transação já encerrada.
    void encerrar();

private:
    std::shared_ptr<EstadoCliente> estado_;
};

/// Uma requisição nova recebida e a transação servidor que a responde.
class TransacaoServidor {
public:
    explicit TransacaoServidor(std::shared_ptr<EstadoServidor> estado);
    /// Sem ponta viva e com a resposta final dada, a transação larga o corpo da requisição.
    ~TransacaoServidor();

    const Mensagem& requisicao() const;
    const EnderecoTransporte& origem() const;
    /// Uma resposta com Via, From, To (com a tag desta transação), Call-ID e CSeq copiados.
    Mensagem montar_resposta(std::uint16_t status, std::string razao = {}) const;
    /// Entrega a resposta à transação (de qualquer thread). User-Agent é acrescentado. Um 2xx a
    /// um INVITE a pilha repete sozinha até o ACK (§13.3.1.4).
    void responder(Mensagem resposta);
    /// Como responder, mas o 2xx a um INVITE não é repetido pela pilha: quem responde o repete
    /// (repetir_resposta) e espera o ACK ele mesmo (a camada de diálogos, no INVITE que abre um).
    void responder_sem_repeticao(Mensagem resposta);
    /// A última resposta dada, de novo, ao mesmo destino. Sem efeito com a transação já acabada.
    void repetir_resposta();
    /// Um INVITE que a central cancelou (CANCEL) já foi respondido 487 pela pilha.
    bool cancelada() const;
    /// A tag que esta transação põe no To das respostas (a local do diálogo que ela criar).
    const std::string& tag() const;

private:
    std::shared_ptr<EstadoServidor> estado_;
};

class Endpoint : public std::enable_shared_from_this<Endpoint> {
public:
    /// O endpoint sobre um transporte já aberto; `central` recebe toda requisição fora de
    /// diálogo. Não começa a ler antes de executar(). Cancelar `token` é fechar().
    static std::shared_ptr<Endpoint> criar(asio::any_io_executor ex, OpcoesEndpoint opcoes,
                                           std::shared_ptr<Transporte> transporte,
                                           EnderecoTransporte central,
                                           const nucleo::TokenCancelamento& token = {});
    ~Endpoint();

    /// O laço do endpoint: lê o transporte e serve as transações até fechar() ou até o
    /// transporte acabar. Conclui uma vez, com o motivo do fim; retoma no executor de quem
    /// chama. Cancelar a espera não fecha o endpoint (use fechar()).
    asio::awaitable<ErroSip> executar();
    /// Fecha o transporte, encerra as transações (quem espera recebe erro) e o fluxo de
    /// requisições. Idempotente, de qualquer thread.
    void fechar();

    const OpcoesEndpoint& opcoes() const { return opcoes_; }
    EnderecoTransporte local() const { return local_; }
    const EnderecoTransporte& central() const { return central_; }
    /// sip:usuario@ip:porta do primeiro (único) endereço local, com transport= para TCP/TLS.
    UriSip contato(std::string_view usuario) const;

    /// Envia uma requisição fora de diálogo à central numa transação cliente nova. Acrescenta
    /// o Via do topo (branch novo, rport), Max-Forwards 70 quando falta e User-Agent.
    /// Um CANCEL que já traz o Via do pedido cancelado sai com ele (mesmo branch, §9.1).
    /// Um ACK não é transação: vai direto e a ponta devolvida não recebe respostas.
    std::shared_ptr<TransacaoCliente> enviar(Mensagem requisicao);

    /// Que filas de requisições novas uma leitura tira: a das de dentro de um diálogo (com tag no
    /// To), as das outras (as avulsas e os INVITEs novos) ou todas.
    enum class Filas : std::uint8_t { no_dialogo = 1, fora_de_dialogo = 6, todas = 7 };

    /// Conclui com a próxima requisição nova das `filas` (repetições, ACKs das nossas respostas e
    /// CANCELs de INVITEs pendentes ficam abaixo), ou vazio quando o endpoint fechou. As de dentro
    /// de um diálogo saem primeiro, depois as outras, por último INVITEs novos; cada tipo tem a
    /// sua fila, e só a fila cheia responde 503. Um leitor por fila: a camada de diálogos lê a
    /// das de dentro de um diálogo, e o agente, pela porta dela, as outras. As filas vivem no
    /// strand; retoma no executor de quem chama. Cancelar abandona a espera sem tirar nada.
    asio::awaitable<std::optional<std::shared_ptr<TransacaoServidor>>> proxima_requisicao(Filas filas = Filas::todas);

    /// Quem recebe um 2xx de INVITE que nenhuma espera quis (tardio ou sem transação); chamado
    /// no strand do endpoint.
    void definir_receptor_2xx(std::function<void(Mensagem)> receptor);

    /// O que a camada de diálogos ouve do endpoint; cada função é chamada no strand do endpoint,
    /// com a mensagem que a causou.
    struct GanchosDialogo {
        /// Todo ACK que chega (o de um 2xx nosso, repetido ou não, e o de uma recusa): quem ouve
        /// confere o diálogo e o CSeq.
        std::function<void(const Mensagem& ack)> ack;
        /// O 487 que a pilha deu a um INVITE que o par cancelou.
        std::function<void(const Mensagem& resposta_487)> cancelado;
    };
    void definir_ganchos_dialogo(GanchosDialogo ganchos);

    /// O último endereço público que uma resposta mostrou (received/rport).
    std::optional<EnderecoPublico> endereco_publico() const;

    /// Uma linha por transação: método, estado, lado e branch (nunca credenciais). Conclui uma
    /// vez, com a tabela lida no strand do endpoint; retoma no executor de quem chama.
    asio::awaitable<std::string> descrever() const;

    /// Sorteados da fonte aleatória criptográfica; falham quando ela falha.
    nucleo::Resultado<std::string> novo_branch();
    nucleo::Resultado<std::string> nova_tag();
    nucleo::Resultado<std::string> novo_call_id();

    /// O strand do endpoint: quem divide estado com ele sem trava (a camada de diálogos) roda aqui.
    asio::strand<asio::any_io_executor> strand() const;

    /// Em depuração, aborta dizendo `onde` quando esta thread não roda o strand do endpoint
    /// (para quem recebe chamadas dele, como os ganchos da camada de diálogos).
    void conferir_strand(const char* onde) const;

    struct Interno;
    Interno* interno() const { return interno_.get(); }

private:
    Endpoint(asio::any_io_executor ex, OpcoesEndpoint opcoes, std::shared_ptr<Transporte> t,
             EnderecoTransporte central);

    OpcoesEndpoint opcoes_;
    EnderecoTransporte local_;
    EnderecoTransporte central_;
    std::unique_ptr<Interno> interno_;
    nucleo::TokenCancelamento sessao_;
    nucleo::RegistroCancelamento registro_cancelamento_;
    friend class TransacaoServidor;
};

}  // namespace brivo::sip::pilha
