#include "api/requisicoes.hpp"

namespace brivo::api {

asio::awaitable<ResultadoHttp> requisitar_painel(ClienteHttp& cliente, MetodoHttp metodo, std::string url,
                                                 std::optional<std::string> bearer,
                                                 std::optional<nlohmann::ordered_json> corpo) {
    RequisicaoHttp req;
    req.metodo = metodo;
    req.url = std::move(url);
    req.bearer = std::move(bearer);
    if (corpo) req.corpo_json = nucleo::json::escrever(*corpo);
    co_return co_await cliente.enviar(std::move(req));
}

}  // namespace brivo::api
