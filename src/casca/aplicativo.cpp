#include "casca/aplicativo.hpp"

#include "app/envelope.hpp"
#include "app/identidade.hpp"
#include "app/link_profundo.hpp"
#include "casca/bandeja_sni.hpp"
#include "casca/icone.hpp"
#include "casca/permissoes.hpp"
#include "diagnostico/log.hpp"
#include "nucleo/runtime.hpp"
#include "nucleo/texto.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivo::casca {

namespace {

constexpr std::string_view alvo = "app_tui_lib::janela";

/// Quanto "Sair" espera o BYE da chamada em curso antes de sair assim mesmo.
constexpr guint prazo_desligar_ms = 2000;

[[noreturn]] void falhar_configuracao(app::Partida& partida, std::string_view erro) {
    std::fputs(fmt::format("Failed to setup app: {}\n", erro).c_str(), stderr);
    app::encerrar_processo(partida, 101);
}

std::string pasta_do_aplicativo(const char* base) {
    char* caminho = g_build_filename(base, app::identificador_aplicativo.data(), nullptr);
    std::string texto = caminho;
    g_free(caminho);
    return texto;
}

/// A pasta só do usuário (0700): o armazenamento local da página (o endereço do painel, o
/// formulário de entrada guardado) e os dados do WebKit ficam nela. Uma pasta que já existia
/// aberta aos outros (de uma versão anterior) é fechada também; um link no lugar dela não é
/// seguido. Uma falha vai ao log e o aplicativo segue.
void preparar_pasta_privada(const std::string& caminho) {
    char* pai = g_path_get_dirname(caminho.c_str());
    g_mkdir_with_parents(pai, 0700);
    g_free(pai);
    if (::mkdir(caminho.c_str(), 0700) != 0 && errno != EEXIST) {
        LOG_WARN(alvo, "[diagnostico] não foi possível criar a pasta {}: {}", caminho, std::strerror(errno));
        return;
    }
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        LOG_WARN(alvo, "[diagnostico] não foi possível abrir a pasta {}: {}", caminho, std::strerror(errno));
        return;
    }
    struct stat dados {};
    if (::fstat(fd, &dados) == 0 && dados.st_uid == ::geteuid() && (dados.st_mode & 077) != 0) {
        if (::fchmod(fd, 0700) == 0)
            LOG_INFO(alvo, "[diagnostico] a pasta {} ficou só do usuário (era {:o})", caminho, dados.st_mode & 0777);
        else
            LOG_WARN(alvo, "[diagnostico] não foi possível fechar a pasta {}: {}", caminho, std::strerror(errno));
    }
    ::close(fd);
}

/// Um argumento da linha de comando no log: no máximo 200 bytes, sem cortar um caractere.
std::string argumento_para_log(std::string_view argumento) {
    constexpr std::size_t limite = 200;
    if (argumento.size() <= limite) return std::string(argumento);
    std::size_t fim = limite;
    while (fim > 0 && (static_cast<unsigned char>(argumento[fim]) & 0xC0) == 0x80) --fim;
    return std::string(argumento.substr(0, fim)) + "…";
}

}  // namespace

Aplicativo::Aplicativo(app::Partida& partida, ContextoAplicacao contexto)
    : partida_(partida), contexto_(std::move(contexto)) {
    gtk_ = gtk_application_new(app::identificador_aplicativo.data(),
                               GApplicationFlags(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_ALLOW_REPLACEMENT));
    g_signal_connect(gtk_, "startup", G_CALLBACK(ao_iniciar), this);
    g_signal_connect(gtk_, "activate", G_CALLBACK(ao_ativar), this);
    g_signal_connect(gtk_, "open", G_CALLBACK(ao_abrir), this);
    g_signal_connect(gtk_, "name-lost", G_CALLBACK(ao_perder_nome), this);
    g_signal_connect(gtk_, "handle-local-options", G_CALLBACK(ao_opcoes_locais), this);
    std::error_code erro;
    executavel_ = std::filesystem::read_symlink("/proc/self/exe", erro);
    if (erro) {
        LOG_WARN(alvo, "[diagnostico] sem o caminho do executável ({}): sem atualização nem reinício", erro.message());
        executavel_.clear();
    }
}

Aplicativo::~Aplicativo() {
    vivo_.reset();
    partida_.ambiente->servicos.bandeja = nullptr;
    bandeja_.reset();
    if (interface_desktop_) g_object_unref(interface_desktop_);
    janelas_.clear();
    if (icone_) g_object_unref(icone_);
    if (politicas_) g_object_unref(politicas_);
    if (contexto_web_) g_object_unref(contexto_web_);
    g_object_unref(gtk_);
}

int Aplicativo::executar(int argc, char** argv) {
    argumentos_.assign(argv + std::min(argc, 1), argv + argc);
    const int estado = g_application_run(G_APPLICATION(gtk_), argc, argv);
    return encerrando_ ? codigo_saida_ : estado;
}

void Aplicativo::ao_iniciar(GApplication* aplicativo, gpointer dados) {
    auto* eu = static_cast<Aplicativo*>(dados);
    auto configurado = eu->configurar();
    if (!configurado) falhar_configuracao(eu->partida_, configurado.erro());
    // Sem janela visível o processo continua, na bandeja.
    g_application_hold(aplicativo);
}

void Aplicativo::ao_ativar(GApplication*, gpointer dados) {
    // Uma segunda execução sem argumentos (o lançador) traz a janela de volta.
    static_cast<Aplicativo*>(dados)->mostrar_janela_principal();
}

void Aplicativo::ao_abrir(GApplication*, GFile** arquivos, gint quantos, const char*, gpointer dados) {
    auto* eu = static_cast<Aplicativo*>(dados);
    nlohmann::json urls = nlohmann::json::array();
    std::vector<std::string> lista;
    for (gint i = 0; i < quantos; ++i) {
        char* uri = g_file_get_uri(arquivos[i]);
        urls.push_back(uri);
        lista.emplace_back(uri);
        g_free(uri);
    }
    eu->links_atuais_ = std::move(lista);
    app::tratar_link_profundo(nucleo::json::escrever(urls), eu->partida_.estado, eu->partida_.runtime->executor(),
                              [eu] { eu->mostrar_janela_principal(); });
    // Quem abriu o aplicativo de novo (um link sem número também) vê a janela.
    eu->mostrar_janela_principal();
}

gint Aplicativo::ao_opcoes_locais(GApplication* aplicativo, GVariantDict*, gpointer dados) {
    // O registro que o GApplication faria logo depois, feito aqui para saber quando falha: numa
    // segunda execução com a primeira travada, a pergunta à primeira pelo D-Bus desiste em 25 s e
    // o GApplication sairia só com "Failed to register" na saída de erro, levando o link junto.
    GError* erro = nullptr;
    if (g_application_register(aplicativo, nullptr, &erro)) return -1;
    const std::string motivo = erro ? erro->message : "sem resposta";
    g_clear_error(&erro);
    bool algum_link = false;
    for (const auto& argumento : static_cast<Aplicativo*>(dados)->argumentos_) {
        if (g_ascii_strncasecmp(argumento.c_str(), "brivotui:", 9) != 0) continue;
        algum_link = true;
        LOG_ERROR(alvo, "[diagnostico] a instância do Brivo Tui que já roda não respondeu ({}): o link {} não foi entregue",
                  motivo, argumento_para_log(argumento));
    }
    if (!algum_link)
        LOG_ERROR(alvo, "[diagnostico] a instância do Brivo Tui que já roda não respondeu ({}): a janela não foi mostrada",
                  motivo);
    return 1;
}

void Aplicativo::ao_perder_nome(GApplication*, gpointer dados) {
    // Outra instância pediu o lugar (--gapplication-replace, o reinício da atualização).
    static_cast<Aplicativo*>(dados)->encerrar(0);
}

nucleo::Resultado<void> Aplicativo::configurar() {
    // O cursor de texto fica aceso, sem piscar: no WebKitGTK cada piscada pede uma pintura, e o
    // relógio de quadros da janela anda a 60 Hz enquanto elas vêm (o campo focado da tela de
    // entrada custava mais de um ponto de CPU parado, com 150 despertares por segundo). O tempo
    // de piscada enorme, e não "gtk-cursor-blink" desligado: com ele desligado o WebKit repinta o
    // cursor sem parar, centenas de vezes por segundo.
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT, nullptr);
    // Um só contexto web para todas as janelas: o armazenamento local (tema, dispositivos,
    // endereço do painel) fica na pasta de dados do usuário e é o mesmo nas duas janelas.
    const std::string dados = pasta_do_aplicativo(g_get_user_data_dir());
    const std::string cache = pasta_do_aplicativo(g_get_user_cache_dir());
    preparar_pasta_privada(dados);
    preparar_pasta_privada(cache);
    WebKitWebsiteDataManager* gerente = webkit_website_data_manager_new(
        "base-data-directory", dados.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    contexto_web_ = webkit_web_context_new_with_website_data_manager(gerente);
    g_object_unref(gerente);
    // O processo da página roda isolado (bubblewrap, com seccomp): só vê o que o WebKit lhe dá.
    // A página vem do esquema do aplicativo e o toque de um blob:, nenhum arquivo do disco: não
    // há pasta a acrescentar. Precisa valer antes do primeiro processo web.
    webkit_web_context_set_sandbox_enabled(contexto_web_, TRUE);
    // Uma página só, sempre a mesma, vinda do executável: os caches de navegação não ajudam.
    webkit_web_context_set_cache_model(contexto_web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(contexto_web_, esquema_paginas.data(), servir_pagina, this, nullptr);
    WebKitSecurityManager* seguranca = webkit_web_context_get_security_manager(contexto_web_);
    // Seguro (a página tem as APIs de contexto seguro) e com CORS (o build marca os módulos
    // com crossorigin).
    webkit_security_manager_register_uri_scheme_as_secure(seguranca, esquema_paginas.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, esquema_paginas.data());
    // O toque de chamada toca antes do primeiro clique.
    politicas_ = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    const PixelsIcone& pixels = pixels_icone();
    icone_ = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, lado_icone, lado_icone,
                                      lado_icone * 4, nullptr, nullptr);
    if (!icone_) return nucleo::falha(std::string("ícone do aplicativo"));
    gtk_window_set_default_icon(icone_);

    criar_atualizador();
    // Antes da janela: ela nasce com o fundo do tema do sistema.
    seguir_esquema_de_cores();
    auto principal = criar_janela(contexto_.janela_principal);
    if (!principal) return nucleo::falha(std::move(principal.erro()));

    GSimpleAction* sair = g_simple_action_new("quit", nullptr);
    g_signal_connect(sair, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer d) { static_cast<Aplicativo*>(d)->encerrar(0); }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(gtk_), G_ACTION(sair));
    g_object_unref(sair);
    const char* atalhos[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(gtk_, "app.quit", atalhos);
    // SIGTERM e SIGINT (o fim da sessão, Ctrl+C no terminal) saem como "Sair": desligando antes.
    for (int sinal : {SIGTERM, SIGINT})
        g_unix_signal_add(
            sinal, [](gpointer d) -> gboolean { static_cast<Aplicativo*>(d)->encerrar(0); return G_SOURCE_CONTINUE; },
            this);

    GDBusConnection* conexao = g_application_get_dbus_connection(G_APPLICATION(gtk_));
    if (!conexao) {
        LOG_WARN(alvo, "[diagnostico] sem D-Bus de sessão: sem ícone na bandeja");
        return {};
    }
    auto bandeja = BandejaSni::criar(conexao, {[this] { mostrar_janela_principal(); }, [this] { encerrar(0); }});
    if (!bandeja) return nucleo::falha(std::move(bandeja.erro()));
    bandeja_ = std::move(*bandeja);
    partida_.ambiente->servicos.bandeja = bandeja_.get();
    return {};
}

JanelaWeb* Aplicativo::janela(std::string_view rotulo) {
    auto achada = janelas_.find(rotulo);
    return achada == janelas_.end() ? nullptr : achada->second.get();
}

nucleo::Resultado<JanelaWeb*> Aplicativo::criar_janela(const OpcoesJanela& opcoes) {
    if (janelas_.contains(opcoes.rotulo))
        return nucleo::falha(fmt::format("Já existe uma janela com o rótulo {}.", opcoes.rotulo));
    auto nova = std::make_unique<JanelaWeb>(
        gtk_, contexto_web_, politicas_, opcoes, icone_,
        [this](JanelaWeb& janela, JSCValue* valor, WebKitScriptMessageReply* resposta) {
            tratar_mensagem(janela, valor, resposta);
        },
        contexto_.scripts_extras);
    JanelaWeb* ponteiro = nova.get();
    ponteiro->ao_pedir_fechamento([this](JanelaWeb& janela) { recolher(janela); });
    janelas_.emplace(opcoes.rotulo, std::move(nova));
    return ponteiro;
}

void Aplicativo::mostrar_janela_principal() {
    JanelaWeb* principal = janela("main");
    if (!principal) return;
    principal->mostrar();
    principal->desminimizar();
    principal->focar();
}

void Aplicativo::recolher(JanelaWeb& janela) {
    // A janela de diagnóstico volta pelos ajustes da principal; a principal escondida só volta
    // pelo ícone da bandeja. Sem ícone visível (GNOME sem a extensão), ela fica minimizada, ao
    // alcance do painel e do alternador de janelas.
    if (janela.rotulo() != "main" || (bandeja_ && bandeja_->visivel())) return janela.esconder();
    LOG_INFO(alvo, "[diagnostico] sem ícone na bandeja: a janela {} minimiza em vez de esconder", janela.rotulo());
    janela.minimizar();
}

void Aplicativo::encerrar(int codigo) {
    if (encerrando_) return;
    encerrando_ = true;
    codigo_saida_ = codigo;
    LOG_INFO(alvo, "[diagnostico] encerrando o aplicativo · {} respostas pendentes à página", respostas_pendentes());
    // Uma chamada em curso é desligada antes: a outra ponta não fica falando com um processo
    // que sumiu. O BYE tem prazo curto; sem resposta a tempo, sai assim mesmo.
    auto sair = std::make_shared<bool>(false);
    auto quit = [this, sair] {
        if (std::exchange(*sair, true)) return;
        if (reiniciar_) iniciar_substituto();
        g_application_quit(G_APPLICATION(gtk_));
    };
    app::atender_invocacao(*partida_.ambiente, app::Invocacao{"tui_desligar", nucleo::json::Valor{nucleo::json::Valor::Objeto{}}},
                           app::Resolvedor([quit](app::Resposta) { quit(); }, entregar_no_principal));
    auto* fallback = new std::function<void()>(quit);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, prazo_desligar_ms,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        fallback, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

void Aplicativo::servir_pagina(WebKitURISchemeRequest* pedido, gpointer dados) {
    auto* eu = static_cast<Aplicativo*>(dados);
    const char* uri = webkit_uri_scheme_request_get_uri(pedido);
    const char* caminho = webkit_uri_scheme_request_get_path(pedido);
    std::optional<RespostaRecurso> servida;
    if (uri && origem_do_endereco(uri) == Origem::local)
        servida = responder_pedido_pagina(*eu->contexto_.tabela, eu->contexto_.politica_conteudo, caminho ? caminho : "");
    if (!servida) {
        GError* erro = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "recurso não encontrado");
        webkit_uri_scheme_request_finish_error(pedido, erro);
        g_error_free(erro);
        return;
    }
    const auto& bytes_recurso = servida->recurso.bytes;
    GBytes* bytes = g_bytes_new(bytes_recurso.data(), bytes_recurso.size());
    GInputStream* fluxo = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resposta = webkit_uri_scheme_response_new(fluxo, gint64(bytes_recurso.size()));
    const std::string mime(servida->recurso.mime);
    webkit_uri_scheme_response_set_content_type(resposta, mime.c_str());
    SoupMessageHeaders* cabecalhos = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [nome, valor] : servida->cabecalhos)
        soup_message_headers_append(cabecalhos, nome.c_str(), valor.c_str());
    webkit_uri_scheme_response_set_http_headers(resposta, cabecalhos);
    webkit_uri_scheme_request_finish_with_response(pedido, resposta);
    g_object_unref(resposta);
    g_object_unref(fluxo);
    g_bytes_unref(bytes);
}

void Aplicativo::tratar_mensagem(JanelaWeb& janela, JSCValue* valor, WebKitScriptMessageReply* resposta_webkit) {
    auto resposta = std::make_shared<RespostaPagina>(resposta_webkit, jsc_value_get_context(valor));
    const char* endereco = webkit_web_view_get_uri(janela.visao());
    const Origem origem = origem_do_endereco(endereco ? endereco : "");

    char* texto = jsc_value_is_object(valor) ? jsc_value_to_json(valor, 0) : nullptr;
    std::optional<nucleo::json::Valor> lida;
    if (texto) {
        if (auto r = nucleo::json::ler(texto)) lida = std::move(*r);
    }
    g_free(texto);
    if (!lida) {
        resposta->responder(nucleo::falha(std::string("A mensagem não é um objeto JSON válido.")));
        return;
    }
    auto invocacao = app::ler_invocacao(std::move(*lida));
    if (!invocacao) {
        resposta->responder(nucleo::falha(std::move(invocacao.erro())));
        return;
    }
    const auto recusa = [&] {
        LOG_WARN(alvo, "[diagnostico] comando {} recusado na janela {}", invocacao->nome, janela.rotulo());
        resposta->responder(
            nucleo::falha(fmt::format("O comando {} não é permitido nesta página.", invocacao->nome)));
    };
    if (invocacao->nome.starts_with(prefixo_plugin)) {
        const std::string chave = invocacao->nome.substr(prefixo_plugin.size());
        if (!comando_casca_permitido(chave, janela.rotulo(), origem)) return recusa();
        executar_comando_casca(janela, chave, std::get<nucleo::json::Valor>(invocacao->carga), std::move(resposta));
        return;
    }
    if (!comando_nucleo_permitido(origem)) return recusa();
    app::atender_invocacao(*partida_.ambiente, std::move(*invocacao), resolvedor_para(std::move(resposta)));
}

void Aplicativo::seguir_esquema_de_cores() {
    GSettingsSchemaSource* fonte = g_settings_schema_source_get_default();
    GSettingsSchema* esquema = fonte ? g_settings_schema_source_lookup(fonte, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!esquema) return;
    if (g_settings_schema_has_key(esquema, "color-scheme")) {
        interface_desktop_ = g_settings_new("org.gnome.desktop.interface");
        aplicar_esquema_de_cores(false);
        g_signal_connect(interface_desktop_, "changed::color-scheme", G_CALLBACK(ao_mudar_cores), this);
    }
    g_settings_schema_unref(esquema);
}

void Aplicativo::ao_mudar_cores(GSettings*, const char*, gpointer dados) {
    static_cast<Aplicativo*>(dados)->aplicar_esquema_de_cores(true);
}

void Aplicativo::aplicar_esquema_de_cores(bool avisar_paginas) {
    char* valor = g_settings_get_string(interface_desktop_, "color-scheme");
    const bool escuro = valor && std::string_view(valor) == "prefer-dark";
    g_free(valor);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", gboolean(escuro), nullptr);
    if (!avisar_paginas) return;
    for (const auto& [_, janela] : janelas_) janela->emitir("tema-sistema", {{"escuro", escuro}});
}

void Aplicativo::notificar(const std::string& titulo, const std::string& corpo) {
    // O que a página manda leva texto de fora (o nome de quem liga): uma linha de título e um
    // corpo curtos, sem controle nem troca de direção. A página já corta o nome em 80 caracteres
    // ("Nova chamada de " e ele cabem no título); aqui vale para qualquer texto que chegue.
    constexpr std::size_t limite_titulo = 100, limite_corpo = 240;
    GNotification* notificacao = g_notification_new(nucleo::limpar_para_exibir(titulo, limite_titulo).c_str());
    if (!corpo.empty()) g_notification_set_body(notificacao, nucleo::limpar_para_exibir(corpo, limite_corpo).c_str());
    g_application_send_notification(G_APPLICATION(gtk_), nullptr, notificacao);
    g_object_unref(notificacao);
}

}  // namespace brivo::casca
