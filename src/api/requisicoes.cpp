#include "api/requisicoes.hpp"

#include "nucleo/url_padrao.hpp"

namespace brivo::api {
namespace {

std::string_view descrever(nucleo::ErroUrl erro) {
    switch (erro) {
        case nucleo::ErroUrl::longa_demais: return "o endereço é longo demais";
        case nucleo::ErroUrl::sem_esquema: return "o endereço não começa com http:// ou https://";
        case nucleo::ErroUrl::host_invalido: return "o servidor do endereço é inválido";
        case nucleo::ErroUrl::porta_invalida: return "a porta do endereço é inválida";
        case nucleo::ErroUrl::credencial_sem_host: return "o endereço tem usuário e senha mas nenhum servidor";
        case nucleo::ErroUrl::host_exige_idna: return "nomes de domínio com acentos não são aceitos";
    }
    return "o endereço é inválido";
}

}  // namespace

nucleo::Resultado<std::string, ErroHttp> montar_url_painel(std::string_view texto) {
    auto url = nucleo::analisar_url(texto);
    if (!url)
        return nucleo::falha(ErroHttp{TipoErroHttp::outro, std::string(descrever(url.erro())), CausaErroHttp::endereco});
    // Sem esquema explícito, "painel.exemplo:8443" seria lido como o esquema "painel.exemplo";
    // nada sai que não seja http ou https, e a libcurl nunca adivinha um esquema por nós.
    if (url->esquema != "http" && url->esquema != "https")
        return nucleo::falha(
            ErroHttp{TipoErroHttp::outro, std::string(descrever(nucleo::ErroUrl::sem_esquema)), CausaErroHttp::endereco});
    return url->serializar();
}

asio::awaitable<ResultadoHttp> requisitar_painel(ClienteHttp& cliente, MetodoHttp metodo, std::string url,
                                                 std::optional<std::string> bearer,
                                                 std::optional<nlohmann::ordered_json> corpo) {
    auto montada = montar_url_painel(url);
    if (!montada) co_return nucleo::falha(std::move(montada.erro()));
    RequisicaoHttp req;
    req.metodo = metodo;
    req.url = std::move(*montada);
    // Uma requisição de sessão (com Bearer) nunca lê o corpo de uma resposta fora de 2xx: o
    // status basta para a frase, e um corpo que não chega não pode segurar o comando.
    req.corpo_so_em_2xx = bearer.has_value();
    req.bearer = std::move(bearer);
    if (corpo) req.corpo_json = nucleo::json::escrever(*corpo);
    co_return co_await cliente.enviar(std::move(req));
}

}  // namespace brivo::api
