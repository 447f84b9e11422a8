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

#include "app/comando.hpp"
#include "app/despachante.hpp"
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
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace {

using namespace brivo;
using nlohmann::ordered_json;

constexpr std::string_view alvo = "app_tui_lib::driver";

/// Maior linha aceita; o resto da linha é descartado sem ser guardado.
constexpr std::size_t tamanho_maximo_linha = 16u << 20;

/// Quanto a saída espera os comandos em curso antes de abandonar as esperas do chaveiro.
constexpr std::chrono::seconds tolerancia_saida{2};

/// A saída das respostas: várias threads respondem, e cada resposta é uma linha inteira.
class Saida {
public:
    void escrever(const ordered_json& id, app::Resposta resposta) {
        ordered_json linha;
        linha["id"] = id;
        if (resposta.ok()) linha["ok"] = std::move(resposta.valor());
        else linha["erro"] = std::move(resposta.erro());
        std::string texto = nucleo::json::escrever(linha);
        texto += '\n';
        std::lock_guard trava(m_);
        // Uma saída fechada (EPIPE, com SIGPIPE ignorado) não derruba o processo; a resposta
        // simplesmente não tem mais para onde ir.
        std::fwrite(texto.data(), 1, texto.size(), stdout);
        std::fflush(stdout);
    }

    /// Uma resposta a mais que ainda vai chegar.
    void esperar_resposta() {
        std::lock_guard trava(m_);
        ++pendentes_;
    }
    void resposta_escrita() {
        std::lock_guard trava(m_);
        if (--pendentes_ == 0) sem_pendentes_.notify_all();
    }
    void aguardar_todas() {
        std::unique_lock trava(m_);
        sem_pendentes_.wait(trava, [&] { return pendentes_ == 0; });
    }
    bool aguardar_todas(std::chrono::milliseconds limite) {
        std::unique_lock trava(m_);
        return sem_pendentes_.wait_for(trava, limite, [&] { return pendentes_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable sem_pendentes_;
    std::size_t pendentes_ = 0;
};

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

/// O id da requisição, como veio (número ou texto); null quando falta ou é de outro tipo.
ordered_json id_da_requisicao(const nucleo::json::Valor& requisicao) {
    const auto* id = requisicao.membro("id");
    if (!id) return nullptr;
    switch (id->tipo()) {
        case nucleo::json::TipoValor::natural:
        case nucleo::json::TipoValor::inteiro:
        case nucleo::json::TipoValor::texto: return nucleo::json::para_json(*id);
        default: return nullptr;
    }
}

void tratar_linha(app::Ambiente& ambiente, Saida& saida, std::string_view linha, bool longa) {
    if (longa) {
        saida.escrever(nullptr, nucleo::falha(std::string("Linha longa demais.")));
        return;
    }
    // A linha nunca é repetida na resposta nem no log: pode levar senhas.
    auto lida = nucleo::json::ler(linha);
    if (!lida || !lida->objeto()) {
        saida.escrever(nullptr, nucleo::falha(std::string("A linha não é um objeto JSON válido.")));
        return;
    }
    nucleo::json::Valor& requisicao = *lida;
    ordered_json id = id_da_requisicao(requisicao);
    if (id.is_null()) {
        saida.escrever(nullptr, nucleo::falha(std::string("Requisição sem \"id\" (número ou texto).")));
        return;
    }

    std::optional<std::string> nome;
    nucleo::json::Valor args{nucleo::json::Valor::Objeto{}};
    for (auto& membro : *requisicao.objeto()) {
        if (membro.chave == "cmd" && membro.valor.texto()) nome = *membro.valor.texto();
        if (membro.chave == "args" && !membro.valor.nulo()) args = std::move(membro.valor);
    }
    if (!nome) {
        saida.escrever(id, nucleo::falha(std::string("Requisição sem \"cmd\" (texto).")));
        return;
    }
    if (!args.objeto()) {
        saida.escrever(id, nucleo::falha(std::string("\"args\" deve ser um objeto.")));
        return;
    }

    saida.esperar_resposta();
    app::Resolvedor resolvedor([&saida, id](app::Resposta resposta) {
        saida.escrever(id, std::move(resposta));
        saida.resposta_escrita();
    });
    std::string nome_copia = *nome;
    app::Invocacao invocacao{std::move(*nome), std::move(args)};
    if (!app::despachar_comando_ipc(ambiente, std::move(invocacao), std::move(resolvedor)))
        resolvedor.responder(nucleo::falha(app::texto_comando_nao_encontrado(nome_copia)));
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

    Saida saida;
    bool longa = false;
    while (auto linha = ler_linha(stdin, longa)) {
        if (so_espacos(*linha) && !longa) continue;
        tratar_linha(ambiente, saida, *linha, longa);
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
