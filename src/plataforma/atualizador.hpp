#pragma once
// O atualizador do aplicativo: lê o manifesto no endereço configurado (só https, redirecionamentos
// inclusive, com limite de tamanho e o prazo de 20 s do cliente HTTP), oferece a versão quando ela
// é maior que a que roda, e baixa, confere a assinatura (a chave compilada no executável) e
// instala o pacote por cima do executável. Nada vem do disco nem do ambiente além do próprio
// executável; nenhum instalador roda.

#include "api/cliente_http.hpp"
#include "nucleo/resultado.hpp"
#include "plataforma/assinatura_minisign.hpp"
#include "plataforma/instalacao_executavel.hpp"
#include "plataforma/manifesto_atualizacao.hpp"

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brivo::plataforma {

struct ConfiguracaoAtualizador {
    /// https, terminando em "/tui-updates/latest.json".
    std::string endereco_manifesto;
    ChavePublicaMinisign chave;
    std::string versao_atual;
    /// O arquivo que a atualização substitui: o executável que roda, lido na partida.
    std::filesystem::path executavel;
    /// Do manifesto (o prazo de 20 s); as raízes extras só nos testes.
    api::OpcoesClienteHttp http;
    /// Do pacote inteiro: dezenas de MiB numa conexão lenta levam minutos.
    std::chrono::milliseconds prazo_pacote{std::chrono::minutes(15)};
    /// Um download que recebe menos que isto pelo tempo dado falha como parado, muito antes do
    /// prazo do pacote (um servidor que manda um byte a cada dois segundos não o segura 15 min).
    api::OpcoesClienteHttp::VelocidadeMinima velocidade_minima_pacote{1024, std::chrono::seconds(30)};
};

/// Uma versão oferecida; `id` a nomeia no pedido de instalação.
struct OfertaAtualizacao {
    std::uint64_t id = 0;
    std::string versao;
    std::string versao_atual;
    std::string notas;  // vazio quando o manifesto não traz
    std::string data;
};

/// O andamento do download, na ordem: um `iniciado`, zero ou mais `progresso`, um `concluido`.
struct EventoDownload {
    enum class Tipo { iniciado, progresso, concluido };
    Tipo tipo = Tipo::iniciado;
    std::optional<std::uint64_t> tamanho;  // iniciado: o Content-Length, quando anunciado
    std::uint64_t pedaco = 0;              // progresso: bytes deste pedaço
};

enum class ErroAtualizacao {
    endereco_inseguro,    // o endereço do manifesto ou do pacote não é https
    sem_conexao,          // nome, TCP, TLS (certificado) ou proxy
    tempo_esgotado,       // o prazo venceu, ou o download parou (abaixo da velocidade mínima)
    rede,                 // o resto do transporte: redirecionamento para http, corpo grande demais
    resposta,             // status fora de 2xx
    manifesto,            // o manifesto não se lê
    oferta_desconhecida,  // instalar uma versão que a última verificação não ofereceu
    em_andamento,         // já há uma instalação correndo
    pasta_sem_permissao,  // a pasta do executável não aceita escrita deste usuário
    destino,              // o executável não é um arquivo comum
    tamanho,              // o pacote baixado não tem o tamanho do manifesto
    assinatura,           // a assinatura não confere (ErroAssinatura em `assinatura`)
    instalacao,           // descomprimir, gravar ou renomear falhou
    interrompida,         // o aplicativo encerrou no meio (o temporário já saiu)
};

struct FalhaAtualizacao {
    ErroAtualizacao tipo;
    std::string detalhe;  // para o log; o texto da libcurl ou do sistema vai aqui, nunca à tela
    std::optional<ErroAssinatura> assinatura;
    std::uint16_t status = 0;
    /// Das falhas de transporte: a causa pelo código da libcurl, para a frase em português.
    api::CausaErroHttp causa_http = api::CausaErroHttp::outra;
    int codigo_curl = 0;
    /// De `instalacao`: o que falhou ao instalar, e o errno de uma gravação.
    std::optional<ErroInstalacao> instalacao{};
    int erro_sistema = 0;
};

/// A frase em português que a página mostra.
std::string frase_da_falha(const FalhaAtualizacao& falha, const std::filesystem::path& executavel);

class Atualizador : public std::enable_shared_from_this<Atualizador> {
public:
    /// Falha (com a frase) quando o endereço não é https ou o cliente HTTP não nasce.
    static nucleo::Resultado<std::shared_ptr<Atualizador>> criar(ConfiguracaoAtualizador configuracao,
                                                                 asio::thread_pool& bloqueio);

    const ConfiguracaoAtualizador& configuracao() const { return configuracao_; }

    /// Conclui uma vez, com a oferta, nada (a versão do manifesto não é maior) ou a falha.
    /// Retoma no executor de quem aguarda. O sinal de cancelamento do Asio interrompe o pedido
    /// HTTP. Deixa guardada a oferta (ou nenhuma) para `baixar_e_instalar`.
    asio::awaitable<nucleo::Resultado<std::optional<OfertaAtualizacao>, FalhaAtualizacao>> verificar();

    /// Conclui uma vez: instalado, ou a falha com o executável intocado. Antes do download,
    /// reserva o temporário na pasta do executável (a pasta sem permissão falha já aí). Os
    /// eventos chegam a `ao_progredir` na thread do motor HTTP (iniciado, progresso) e no
    /// executor de quem aguarda (concluido); ele não pode bloquear. Retoma no executor de quem
    /// aguarda. A conferência e a instalação rodam no pool de bloqueio e, começadas, vão até o fim.
    /// O sinal de cancelamento do Asio (`nucleo::ate_cancelar`) interrompe o download; o
    /// temporário sai antes de a corrotina concluir.
    asio::awaitable<nucleo::Resultado<void, FalhaAtualizacao>> baixar_e_instalar(
        std::uint64_t id, std::function<void(const EventoDownload&)> ao_progredir);

private:
    Atualizador(ConfiguracaoAtualizador configuracao, asio::thread_pool& bloqueio,
                std::shared_ptr<api::ClienteHttp> http_manifesto, std::shared_ptr<api::ClienteHttp> http_pacote);

    ConfiguracaoAtualizador configuracao_;
    VersaoSemantica versao_atual_;
    asio::thread_pool& bloqueio_;
    std::shared_ptr<api::ClienteHttp> http_manifesto_;
    std::shared_ptr<api::ClienteHttp> http_pacote_;

    std::mutex trava_;
    std::uint64_t proximo_id_ = 1;
    std::optional<std::pair<std::uint64_t, ManifestoAtualizacao>> oferta_;  // sob trava_
    std::atomic<bool> instalando_{false};
};

}  // namespace brivo::plataforma
