#include "plataforma/tempo_real_rtkit.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace brivo::plataforma {
namespace {

constexpr const char* nome_rtkit = "org.freedesktop.RealtimeKit1";
constexpr const char* objeto_rtkit = "/org/freedesktop/RealtimeKit1";

using relogio_rtkit = std::chrono::steady_clock;

struct SoltaErroGlib {
    void operator()(GError* e) const { g_error_free(e); }
};
struct SoltaVariante {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
// Uma conexão privada, fechada ao sair: a compartilhada da GLib (g_bus_get) mataria o processo
// se o barramento do sistema caísse (exit-on-close).
struct FechaConexao {
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
};
using ErroGlib = std::unique_ptr<GError, SoltaErroGlib>;
using Variante = std::unique_ptr<GVariant, SoltaVariante>;
using ConexaoSistema = std::unique_ptr<GDBusConnection, FechaConexao>;

ErroTempoReal erro_do_pedido(GError* bruto) {
    ErroGlib e(bruto);
    ErroTempoReal saida{ErroTempoReal::Tipo::recusado, e->message ? e->message : "erro desconhecido"};
    if (g_error_matches(e.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        saida.tipo = ErroTempoReal::Tipo::prazo;
    else if (g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(e.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        saida.tipo = ErroTempoReal::Tipo::sem_servico;
    return saida;
}

/// O prazo que sobra, em ms para o D-Bus; nenhum quando acabou.
std::optional<int> restante(relogio_rtkit::time_point limite) {
    const auto falta = std::chrono::ceil<std::chrono::milliseconds>(limite - relogio_rtkit::now()).count();
    if (falta <= 0) return std::nullopt;
    return static_cast<int>(std::min<std::int64_t>(falta, 60'000));
}

nucleo::Resultado<std::int64_t, ErroTempoReal> ler_propriedade(GDBusConnection* conexao, const char* nome,
                                                               relogio_rtkit::time_point limite) {
    const auto ms = restante(limite);
    if (!ms) return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::prazo, "prazo esgotado"});
    GError* bruto = nullptr;
    // Sem NO_AUTO_START: num desktop o serviço sobe pela ativação do D-Bus no primeiro pedido.
    Variante resposta(g_dbus_connection_call_sync(
        conexao, nome_rtkit, objeto_rtkit, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", nome_rtkit, nome), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, *ms, nullptr,
        &bruto));
    if (!resposta) return nucleo::falha(erro_do_pedido(bruto));
    GVariant* dentro = nullptr;
    g_variant_get(resposta.get(), "(v)", &dentro);
    Variante valor(dentro);
    if (g_variant_is_of_type(valor.get(), G_VARIANT_TYPE_INT32)) return std::int64_t{g_variant_get_int32(valor.get())};
    if (g_variant_is_of_type(valor.get(), G_VARIANT_TYPE_INT64)) return std::int64_t{g_variant_get_int64(valor.get())};
    return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado,
                                       fmt::format("{} do tipo {}", nome, g_variant_get_type_string(valor.get()))});
}

}  // namespace

nucleo::Resultado<int, ErroTempoReal> pedir_tempo_real_rtkit(int prioridade, std::chrono::milliseconds prazo) {
    const auto limite = relogio_rtkit::now() + prazo;
    GError* bruto = nullptr;
    // O endereço de DBUS_SYSTEM_BUS_ADDRESS, ou o socket padrão do sistema.
    std::unique_ptr<gchar, decltype(&g_free)> endereco(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &bruto), &g_free);
    if (!endereco) {
        ErroGlib e(bruto);
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::sem_barramento, e->message});
    }
    ConexaoSistema conexao(g_dbus_connection_new_for_address_sync(
        endereco.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &bruto));
    if (!conexao) {
        ErroGlib e(bruto);
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::sem_barramento, e->message});
    }

    auto maxima = ler_propriedade(conexao.get(), "MaxRealtimePriority", limite);
    if (!maxima) return nucleo::falha(std::move(maxima.erro()));
    auto rttime_max = ler_propriedade(conexao.get(), "RTTimeUSecMax", limite);
    if (!rttime_max) return nucleo::falha(std::move(rttime_max.erro()));
    const int concedida = static_cast<int>(std::min<std::int64_t>(prioridade, *maxima));
    if (concedida < 1)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado,
                                           fmt::format("MaxRealtimePriority {}", *maxima)});
    if (*rttime_max <= 0)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::recusado,
                                           fmt::format("RTTimeUSecMax {}", *rttime_max)});

    // O serviço confere o limite rígido do processo; os dois baixam, nunca sobem (RLIM_INFINITY
    // é o maior rlim_t).
    rlimit atual{};
    if (::getrlimit(RLIMIT_RTTIME, &atual) != 0)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::limite, std::strerror(errno)});
    const auto teto = static_cast<rlim_t>(*rttime_max);
    rlimit novo{};
    novo.rlim_max = std::min(atual.rlim_max, teto);
    novo.rlim_cur = std::min(atual.rlim_cur, novo.rlim_max);
    if (::setrlimit(RLIMIT_RTTIME, &novo) != 0)
        return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::limite, std::strerror(errno)});

    const auto ms = restante(limite);
    if (!ms) return nucleo::falha(ErroTempoReal{ErroTempoReal::Tipo::prazo, "prazo esgotado"});
    // O serviço reconhece o processo pelas credenciais da conexão e a thread pelo id do kernel.
    Variante resposta(g_dbus_connection_call_sync(
        conexao.get(), nome_rtkit, objeto_rtkit, nome_rtkit, "MakeThreadRealtime",
        g_variant_new("(tu)", static_cast<guint64>(::gettid()), static_cast<guint32>(concedida)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, *ms, nullptr, &bruto));
    if (!resposta) return nucleo::falha(erro_do_pedido(bruto));
    return concedida;
}

}  // namespace brivo::plataforma
