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

struct ErroHttp {
    TipoErroHttp tipo = TipoErroHttp::outro;
    std::string descricao;  // uma linha, em inglês, da libcurl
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
    /// Um cliente leve sobre o motor HTTP do processo; a falha é a descrição da libcurl.
    static nucleo::Resultado<std::shared_ptr<ClienteHttp>> criar(OpcoesClienteHttp opcoes);
    ~ClienteHttp();
    ClienteHttp(const ClienteHttp&) = delete;
    ClienteHttp& operator=(const ClienteHttp&) = delete;

    /// Conclui uma vez: resposta com status, ou falha de transporte antes do status.
    /// Retoma no executor de quem aguarda. O prazo total conta da entrega ao motor (a espera
    /// pela vez inclusive) até o último byte; cancelar a corrotina não interrompe a
    /// transferência, que segue até o fim ou até o prazo.
    /// Um 307/308 que repetiria o corpo a outra origem (esquema, host ou porta) falha como
    /// transporte (`outro`).
    asio::awaitable<ResultadoHttp> enviar(RequisicaoHttp requisicao);

    struct Estado;

private:
    explicit ClienteHttp(std::shared_ptr<Estado> estado);
    // `concluir` roda na thread do motor e não pode guardar o cliente.
    void iniciar(RequisicaoHttp requisicao, std::function<void(ResultadoHttp)> concluir);

    // As conexões ociosas do cliente vivem no estado, que cada transferência em curso segura.
    std::shared_ptr<Estado> estado_;
};

}  // namespace brivo::api
