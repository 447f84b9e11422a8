// O núcleo sem janela: lê uma requisição JSON por linha na entrada padrão,
//     {"id": 7, "cmd": "log_linhas", "args": {"desde": 0}}
// despacha o comando como o aplicativo despacharia um da página, e escreve uma linha por
// resposta na saída padrão, na ordem em que terminam:
//     {"id": 7, "ok": [...]}   ou   {"id": 7, "erro": "texto"}
// Um comando assíncrono em andamento nunca segura a leitura da próxima linha. O log vai para
// o stderr (o stdout é só das respostas). Termina quando a entrada fecha e toda resposta
// pendente foi escrita. Não abre porta nenhuma.
//
// Argumentos de linha de comando são URLs brivotui://, tratadas como um link que o sistema
// entrega ao aplicativo: o número vai para o compartimento numero_pendente antes da primeira
// linha ser lida.

#include "app/envelope.hpp"
#include "app/estado_app.hpp"
#include "app/identidade.hpp"
#include "app/link_profundo.hpp"
#include "app/partida.hpp"
#include "diagnostico/log.hpp"
#include "nucleo/json_estrito.hpp"
#include "nucleo/runtime.hpp"
#include "plataforma/audio_pulse.hpp"
#include "plataforma/chaveiro_secret.hpp"
#include "plataforma/inicio_automatico_xdg.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace {

using namespace brivo;

constexpr std::string_view alvo = "app_tui_lib::driver";

/// Maior linha aceita; o resto da linha é descartado sem ser guardado.
constexpr std::size_t tamanho_maximo_linha = 16u << 20;

/// Quanto a saída espera os comandos em curso antes de abandonar as esperas do chaveiro.
constexpr std::chrono::seconds tolerancia_saida{2};

/// Lê uma linha sem guardar mais que o limite. Nenhuma no fim da entrada; `longa` diz se
/// a linha passou do limite (o texto então vem cortado e não deve ser usado).
std::optional<std::string> ler_linha(std::FILE* entrada, bool& longa) {
    std::string linha;
    longa = false;
    int c;
    bool leu = false;
    while ((c = std::getc(entrada)) != EOF) {
        leu = true;
        if (c == '\n') break;
        if (linha.size() < tamanho_maximo_linha) linha += char(c);
        else longa = true;
    }
    if (!leu) return std::nullopt;
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    return linha;
}

bool so_espacos(std::string_view s) {
    return s.find_first_not_of(" \t\r") == std::string_view::npos;
}

/// As URLs da linha de comando, como uma notificação de links abertos.
void enfileirar_links(int argc, char** argv, app::EstadoApp& estado, nucleo::Runtime& runtime) {
    if (argc < 2) return;
    nlohmann::json urls = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) urls.push_back(argv[i]);
    auto lidas = app::ler_notificacao_links(nucleo::json::escrever(urls));
    if (!lidas) {
        LOG_WARN(alvo, "[diagnostico] argumentos ignorados: não são URLs válidas");
        return;
    }
    for (const auto& url : *lidas) {
        auto numero = app::numero_do_link(url);
        if (!numero) continue;
        // Espera a gravação: a primeira linha lida já encontra o número.
        asio::co_spawn(runtime.executor(), app::guardar_numero_pendente(estado.numero_pendente, std::move(*numero)),
                       asio::use_future)
            .get();
    }
}

}  // namespace

int main(int argc, char** argv) {
    app::Partida partida = app::iniciar_partida(stderr);
    std::optional<plataforma::InicioAutomaticoXdg> inicio;
    if (auto criado = plataforma::criar_inicio_automatico_xdg()) inicio.emplace(std::move(*criado));
    else LOG_WARN(alvo, "[diagnostico] início automático indisponível: {}", criado.erro());

    // Os serviços do aplicativo, sem a bandeja: a sessão do painel vai para o Secret Service do
    // usuário e o áudio para o servidor de som da sessão.
    app::Ambiente& ambiente = *partida.ambiente;
    auto chaveiro = std::make_shared<plataforma::ChaveiroSecret>(std::string(app::identificador_aplicativo));
    ambiente.servicos.chaveiro = chaveiro;
    ambiente.servicos.audio = std::make_shared<plataforma::AudioPulse>(std::string(app::nome_aplicativo));
    ambiente.servicos.inicio_automatico = inicio ? &*inicio : nullptr;
    enfileirar_links(argc, argv, *partida.estado, *partida.runtime);

    app::Saida saida(stdout);
    bool longa = false;
    while (auto linha = ler_linha(stdin, longa)) {
        if (so_espacos(*linha) && !longa) continue;
        app::tratar_linha(ambiente, saida, *linha, longa);
    }
    // Um pedido do chaveiro que ninguém responde não segura a saída: passado um instante, as
    // esperas do chaveiro são abandonadas (a sessão não fica salva, com o aviso de sempre) e
    // os comandos terminam. O resto tem prazo próprio.
    if (!saida.aguardar_todas(tolerancia_saida)) {
        chaveiro->abandonar_esperas();
        saida.aguardar_todas();
    }
    app::encerrar_processo(partida, 0);
}
