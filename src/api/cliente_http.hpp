#pragma once
// O cliente HTTP do painel, sobre a libcurl (interface multi). Um só motor por processo (uma
// thread) dirige as transferências de todos os clientes; cada cliente guarda as suas conexões
// ociosas para reúso. Quem pede espera num awaitable e retoma no seu executor. Nenhuma thread
// do runtime bloqueia, e o número de threads não cresce com o de requisições.

#include "api/proxy.hpp"
#include "nucleo/resultado.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivo::api {

struct OpcoesClienteHttp {
    /// Do início da conexão até o último byte do corpo.
    std::chrono::milliseconds prazo_total{std::chrono::seconds(20)};
    ConsultaAmbiente ambiente = ambiente_do_processo();
    /// Autoridades em PEM aceitas além das embutidas (os testes usam a do servidor local).
    std::string raizes_extras_pem;
    /// Uma transferência que recebe menos que `bytes_por_segundo` durante `duracao` seguidos
    /// falha como parada (`CausaErroHttp::parada`), antes do prazo total; 0 = sem esse limite.
    struct VelocidadeMinima {
        std::uint32_t bytes_por_segundo = 0;
        std::chrono::seconds duracao{0};
    };
    VelocidadeMinima velocidade_minima{};
};

enum class MetodoHttp { get, post, patch };

struct RequisicaoHttp {
    MetodoHttp metodo = MetodoHttp::get;
    std::string url;
    std::optional<std::string> bearer;  // Authorization: Bearer …
    std::optional<std::string> corpo_json;  // com Content-Type: application/json
    /// Fora de 2xx a resposta conclui assim que os cabeçalhos chegam, com o corpo vazio.
    bool corpo_so_em_2xx = false;
    /// Só https, também em cada redirecionamento: um http no caminho falha como transporte.
    bool somente_https = false;
    /// Um corpo maior que isto falha ("response body too large"); 0 = o limite padrão (16 MiB).
    std::size_t limite_corpo = 0;
    /// Quando dado, o corpo de uma resposta 2xx vai para cá em pedaços, e não para
    /// RespostaHttp::corpo; fora de 2xx a resposta conclui nos cabeçalhos, como com
    /// `corpo_so_em_2xx`. Os dois rodam na thread do motor HTTP e não podem bloquear:
    /// `ao_iniciar_corpo` uma vez, com o Content-Length anunciado (vazio quando não veio), antes
    /// do primeiro pedaço; `ao_receber_pedaco` a cada pedaço, e false interrompe a transferência.
    std::function<void(std::optional<std::uint64_t>)> ao_iniciar_corpo{};
    std::function<bool(std::string_view)> ao_receber_pedaco{};
};

enum class TipoErroHttp {
    tempo_esgotado,  // o prazo total venceu, ou a rede disse "timed out"
    conexao,         // nome, TCP, TLS ou túnel do proxy
    outro,
};

/// O motivo da falha, pelo código da libcurl (nunca pelo texto dela), para as frases em português.
enum class CausaErroHttp {
    outra,             // um código sem frase própria (o número fica em `codigo_curl`)
    nome,              // o nome do servidor não resolve
    nome_proxy,        // o nome do proxy não resolve
    recusada,          // a conexão TCP não se abriu (recusada, rede inalcançável)
    proxy,             // o proxy recusou ou interrompeu o túnel
    certificado,       // o certificado do servidor não é confiável
    tls,               // o aperto de mão TLS falhou
    prazo,             // o prazo total venceu (também na fila)
    parada,            // abaixo da velocidade mínima pelo tempo dela
    grande_demais,     // o corpo passou do limite
    protocolo,         // esquema não permitido (http onde só https vale, também num redirecionamento)
    sem_resposta,      // o servidor fechou a conexão sem responder
    interrompida,      // a conexão caiu no meio (envio, recepção ou corpo mais curto que o anunciado)
    redirecionamentos, // redirecionamentos demais
    outra_origem,      // o corpo do pedido iria a outra origem num 307/308
    receptor,          // quem recebe os pedaços interrompeu
    cancelada,         // quem esperava cancelou
    interna,           // a transferência nem começou (memória, motor)
    endereco,          // o endereço não se lê (a descrição, nossa, já vem em português)
    url_invalida,      // a libcurl não leu o endereço
};

struct ErroHttp {
    TipoErroHttp tipo = TipoErroHttp::outro;
    std::string descricao;  // uma linha, em inglês, da libcurl: para o log, nunca para a tela
    CausaErroHttp causa = CausaErroHttp::outra;
    int codigo_curl = 0;  // o CURLcode, quando veio da libcurl
};

/// Uma resposta cujo status chegou. Se o corpo não pôde ser lido até o fim (prazo, conexão
/// caída, corpo grande demais), `falha_corpo` diz por quê e `corpo` é o que chegou.
struct RespostaHttp {
    std::uint16_t status = 0;
    std::string corpo;
    std::optional<ErroHttp> falha_corpo;
};

using ResultadoHttp = nucleo::Resultado<RespostaHttp, ErroHttp>;

class ClienteHttp : public std::enable_shared_from_this<ClienteHttp> {
public:
    /// Um cliente leve sobre o motor HTTP do processo; a falha diz por quê (em português).
    static nucleo::Resultado<std::shared_ptr<ClienteHttp>> criar(OpcoesClienteHttp opcoes);
    ~ClienteHttp();
    ClienteHttp(const ClienteHttp&) = delete;
    ClienteHttp& operator=(const ClienteHttp&) = delete;

    /// Conclui uma vez: resposta com status, ou falha de transporte antes do status.
    /// Retoma no executor de quem aguarda. O prazo total conta da entrega ao motor (a espera
    /// pela vez inclusive) até o último byte. O sinal de cancelamento do Asio (por exemplo o de
    /// `nucleo::ate_cancelar`) interrompe a transferência no motor, que conclui logo com a falha
    /// `CausaErroHttp::cancelada`: quem espera nunca fica para depois do fim do runtime.
    /// Um 307/308 que repetiria o corpo a outra origem (esquema, host ou porta) falha como
    /// transporte (`outro`).
    asio::awaitable<ResultadoHttp> enviar(RequisicaoHttp requisicao);

    struct Estado;

    /// Um número novo de pedido no motor, para `iniciar` e `cancelar`.
    static std::uint64_t reservar_numero();
    /// Interrompe o pedido `numero` (na fila ou em curso); um que já concluiu fica como está.
    static void cancelar(std::uint64_t numero);

private:
    explicit ClienteHttp(std::shared_ptr<Estado> estado);
    // `concluir` roda na thread do motor e não pode guardar o cliente.
    void iniciar(std::uint64_t numero, RequisicaoHttp requisicao, std::function<void(ResultadoHttp)> concluir);

    // As conexões ociosas do cliente vivem no estado, que cada transferência em curso segura.
    std::shared_ptr<Estado> estado_;
};

}  // namespace brivo::api
